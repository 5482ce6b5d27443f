// What Explorer may be showing of a volume whose listings change, so that
// it can be told precisely what a change did: the folders it listed, with
// the names each held then, and the handles open on every path.
//
// Explorer watches a folder it shows through a handle it keeps open on it,
// and does not list it again when told that names came or went; so a folder
// stays shown across changes while a handle on it is open. One listed and
// no longer open is told once more (a watcher of a whole tree may show it
// without a handle of its own) and then forgotten until listed again.
//
// The names kept are bounded in total: a folder whose names do not fit is
// remembered without them, and can only be told that it changed.
//
// Threads: every method may be called from any thread; one lock, held for
// no call out of this class.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestro {

// One name of a listing, as it was given.
struct ListedName {
  std::wstring name;
  bool folder = false;
};

// Sorted by name, each name once.
using ListedNames = std::vector<ListedName>;
void sortListedNames(ListedNames& names);

// What one folder's watcher is to be told, its paths relative to the folder.
struct FolderNotices {
  std::vector<ListedName> created;
  std::vector<ListedName> deleted;
  std::vector<std::wstring> updated;
};

// `before` and `after` sorted (sortListedNames). A name in both that is
// among `changedNames` may stand for a file whose size or times changed.
// A name whose kind changed is deleted and created again.
FolderNotices noticesBetween(const ListedNames& before, const ListedNames& after,
                             const std::set<std::wstring>& changedNames);

class ShownFolders {
 public:
  // `nameBudget`: the most names kept of all folders together.
  explicit ShownFolders(std::size_t nameBudget) : nameBudget_(nameBudget) {}
  ShownFolders(const ShownFolders&) = delete;
  ShownFolders& operator=(const ShownFolders&) = delete;

  // A handle on `path` was opened, and one was cleaned up (the last close
  // of it by its caller). Every successful open, of a file or a folder.
  void opened(const std::wstring& path);
  void cleanedUp(const std::wstring& path);

  // Before listing `path`: how many of its names may be kept, or nothing
  // when it is shown already (then what it was last told is what it
  // shows, whatever this listing gives).
  std::optional<std::size_t> roomToList(const std::wstring& path);
  // After listing `path`: its sorted names, or nothing when there were
  // more than the room given.
  void listed(const std::wstring& path, std::optional<ListedNames> names);

  // A folder to be told of a change, as it stands now.
  struct Shown {
    std::wstring path;  // as listed
    // Its names when last listed or told, or nothing when they did not
    // fit or it never was listed.
    std::optional<ListedNames> names;
    std::size_t room = 0;  // how many names it may keep after the change
  };
  // The folders to tell, the root always among them.
  std::vector<Shown> toTell();
  // After telling them: `told` as toTell gave them, each with its names
  // after the change (nothing: they did not fit, or were not listed
  // again). Folders no handle is open on are forgotten, but the root.
  void told(std::vector<Shown> told);

 private:
  struct Folder {
    std::wstring path;
    std::optional<ListedNames> names;
  };
  std::size_t namesOf(const Folder& folder) const {
    return folder.names ? folder.names->size() : 0;
  }
  std::size_t roomFor(const Folder* folder) const;

  const std::size_t nameBudget_;
  std::mutex mutex_;
  // Both by the path folded to one letter case, as Windows compares names.
  std::unordered_map<std::wstring, std::size_t> openHandles_;
  std::map<std::wstring, Folder> folders_;
  std::size_t namesKept_ = 0;
};

}  // namespace kestro
