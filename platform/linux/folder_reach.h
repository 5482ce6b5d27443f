// Which host folders the callers of a shared volume could pass through on
// their own, asked of the host once per folder and then kept for a while: a
// listing of 100,000 files that lie in some thousand folders costs some
// thousand looks, and the listings after it none until what was seen
// expires. A folder is judged as mayReach() judges the way to a file in it,
// by its real path (links resolved), as the open of a file is judged by the
// path of the file actually opened. The folders of a library share most of
// their way: each folder on it is looked at once, and judged once for each
// caller, however many folders lie below it.
//
// Folders may be given other rights or moved while the volume is mounted:
// what was seen is kept for `lifetime` only (all of it is dropped once the
// lifetime of the first of it has passed), and forget() drops all of it at
// once. Any thread may call any method at any time.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/read_permission.h"

namespace kestro {

class FolderReach {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FolderReach(
      Clock::duration lifetime,
      std::function<Clock::time_point()> now = [] { return Clock::now(); });

  // Whether `caller` could reach a file in folder `folder` (a number of
  // hostFolderNumber()): every folder from "/" to it lets the caller pass.
  // A folder that is not there, or cannot be looked at, is out of reach.
  bool mayReach(const Caller& caller, std::uint32_t folder);
  // Whether every user could; a name in such a folder may be shown to all.
  bool everyoneMayReach(std::uint32_t folder);
  // Drops everything seen, for a change of the folders.
  void forget();

 private:
  // What one rule (a caller's, or everyone's) made of the folders seen: by
  // number, and by real path for the folders on their way.
  struct Judged {
    std::unordered_map<std::uint32_t, bool> byNumber;
    std::unordered_map<std::string, bool> byPath;
  };
  // Whether every folder from "/" to folder `folder` passes `passes`, from
  // what `judged` holds or else by looking.
  template <typename Passes>
  bool judge(Judged& judged, std::uint32_t folder, const Passes& passes);
  // The same of the real path `path`, each folder on the way judged once.
  template <typename Passes>
  bool judgePath(Judged& judged, const std::string& path, const Passes& passes);
  // Under mutex_: drops what was seen once its lifetime has passed.
  void expire(Clock::time_point now);
  // The real path of the folder numbered `folder`.
  std::optional<std::string> realFolderPath(std::uint32_t folder);
  // The real path of host path `path` (without a last "/"): that of the
  // folder holding it and its name, or where it leads when it is a link.
  std::optional<std::string> realPathOf(const std::string& path);
  // The state of the real path `path`, as stat() gives it.
  bool stateOf(const std::string& path, struct stat& state);

  const Clock::duration lifetime_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  // Until when what is kept below was seen recently enough.
  std::optional<Clock::time_point> seenUntil_;
  // By caller: its user, its group and its sorted supplementary groups.
  std::map<std::vector<std::uint32_t>, Judged> byCaller_;
  Judged byEveryone_;
  std::unordered_map<std::string, std::optional<std::string>> realPaths_;
  std::unordered_map<std::string, std::optional<struct stat>> states_;
};

}  // namespace kestro
