/*
 * Turns a folder number into a real host path, then tests each folder from "/" downward with a
 * rule supplied by the caller of the judging code. Verdicts are kept per rule, while real paths
 * and folder states are shared by all rules, so a second caller costs new judging but few new
 * looks. The mutex guards these maps in short stretches and is released around file system calls
 * and before any method that locks it again, since std::mutex is not recursive.
 */
#include "platform/linux/folder_reach.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/drive_map.h"
#include "platform/host_folders.h"

namespace kestro {
namespace {

// User and group stay in the first two places and only the rest is sorted, so the order of
// supplementary groups makes no second key: user 1000, group 100, groups 30 and 20 give 1000, 100,
// 20, 30.
std::vector<std::uint32_t> keyOf(const Caller& caller) {
  std::vector<std::uint32_t> key{caller.user, caller.group};
  key.insert(key.end(), caller.supplementaryGroups.begin(), caller.supplementaryGroups.end());
  std::sort(key.begin() + 2, key.end());
  return key;
}

std::optional<std::string> systemRealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// The folder holding the absolute `path` ("/" for "/").
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

FolderReach::FolderReach(Clock::duration lifetime, std::function<Clock::time_point()> now)
    : lifetime_(lifetime), now_(std::move(now)) {}

bool FolderReach::mayReach(const Caller& caller, std::uint32_t folder) {
  // User 0 passes before any lookup, so even a number that leads to no folder gives true here.
  if (caller.user == 0) return true;
  Judged* judged;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A map's elements stay where they are while others come, and what
    // they hold is touched only under the lock.
    judged = &byCaller_[keyOf(caller)];
  }
  return judge(*judged, folder, [&](const struct stat& on) { return maySearch(caller, on); });
}

bool FolderReach::everyoneMayReach(std::uint32_t folder) {
  return judge(byEveryone_, folder, everyoneMaySearch);
}

void FolderReach::forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty deadline makes expire() drop everything whatever the time, and start a new lifetime.
  seenUntil_.reset();
  expire(now_());
}

template <typename Passes>
bool FolderReach::judge(Judged& judged, std::uint32_t folder, const Passes& passes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    expire(now_());
    const auto known = judged.byNumber.find(folder);
    if (known != judged.byNumber.end()) return known->second;
  }
  // Looked at without the lock, which other callers need not wait for;
  // two that look at once keep the same answer.
  const std::optional<std::string> path = realFolderPath(folder);
  // A folder without a real path counts as failed, and that answer is kept like any other until
  // the next expiry.
  const bool passed = path && judgePath(judged, *path, passes);
  std::lock_guard<std::mutex> lock(mutex_);
  judged.byNumber[folder] = passed;
  return passed;
}

// Recurses to "/" first, so "/srv/music" is judged as "/", "/srv", then itself. A failed parent
// ends the test: the folder below is not looked at, yet its failure is stored.
template <typename Passes>
bool FolderReach::judgePath(Judged& judged, const std::string& path, const Passes& passes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = judged.byPath.find(path);
    if (known != judged.byPath.end()) return known->second;
  }
  struct stat state;
  // A folder that cannot be looked at cannot be vouched for.
  const bool passed = (path == "/" || judgePath(judged, folderOf(path), passes)) &&
                      stateOf(path, state) && passes(state);
  std::lock_guard<std::mutex> lock(mutex_);
  judged.byPath[path] = passed;
  return passed;
}

void FolderReach::expire(Clock::time_point now) {
  if (seenUntil_ && now < *seenUntil_) return;
  // Entries are emptied in place, not erased, because judge() may be holding a reference to one
  // while it works without the lock.
  for (auto& [caller, judged] : byCaller_) judged = Judged{};
  byEveryone_ = Judged{};
  realPaths_.clear();
  states_.clear();
  // The deadline counts from this drop, not from each look: with a lifetime of 10 s, something
  // seen 9 s after it is kept for 1 s.
  seenUntil_ = now + lifetime_;
}

std::optional<std::string> FolderReach::realFolderPath(std::uint32_t folder) {
  const std::optional<std::string> windowsFolder = hostFolderOfNumber(folder);
  if (!windowsFolder) return std::nullopt;
  std::optional<std::string> path = hostPathOf(*windowsFolder);
  if (!path) return std::nullopt;
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  return realPathOf(*path);
}

std::optional<std::string> FolderReach::realPathOf(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = realPaths_.find(path);
    if (known != realPaths_.end()) return known->second;
  }
  std::optional<std::string> real;
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (path == "/" || slash == std::string::npos || name.empty() || name == "." || name == "..") {
    // The first name of a relative path, and what only the system can
    // tell where it leads.
    real = systemRealPath(path);
  } else if (const auto folder = realPathOf(slash == 0 ? "/" : path.substr(0, slash))) {
    // The root is left out of the join, so "/" and "srv" give "/srv" and not "//srv", which would
    // be another key.
    const std::string inFolder = (*folder == "/" ? "" : *folder) + "/" + name;
    struct stat state;
    // lstat() shows the link itself, where stat() would hide it; for anything else both give the
    // same state, which is why it can be stored for stateOf().
    if (::lstat(inFolder.c_str(), &state) == 0) {
      if (S_ISLNK(state.st_mode)) {
        real = systemRealPath(inFolder);
      } else {
        real = inFolder;
        // Its state is known now: the way to it need not look again.
        std::lock_guard<std::mutex> lock(mutex_);
        states_[inFolder] = state;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A path that did not resolve is kept as empty, so it is not tried again before expiry.
  realPaths_[path] = real;
  return real;
}

bool FolderReach::stateOf(const std::string& path, struct stat& state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = states_.find(path);
    if (known != states_.end()) {
      // A stored empty state means the look failed; `state` is then left unset.
      if (!known->second) return false;
      state = *known->second;
      return true;
    }
  }
  std::optional<struct stat> seen;
  if (struct stat seenNow; ::stat(path.c_str(), &seenNow) == 0) seen = seenNow;
  std::lock_guard<std::mutex> lock(mutex_);
  states_[path] = seen;
  if (!seen) return false;
  state = *seen;
  return true;
}

}  // namespace kestro
