// The folders a Linux watch was given, each under the paths it was added
// with and the kernel's name for it (an inotify watch descriptor; a
// fanotify file handle, by its hash). A music folder of a million files
// has about 110,000 folders, all watched for as long as the volume is
// mounted: each path is kept once, in a single sorted table, and the
// kernel's names only point into it.
//
// Not thread-safe: the watch's one thread uses it.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestro {

template <typename KernelName>
class WatchedFolderPaths {
 public:
  // Adds `path` under `name`, in place of what `path` had before; the name
  // it had goes to `dropped` when no path is left with it.
  template <typename Dropped>
  void add(const std::string& path, KernelName name, Dropped dropped) {
    forget(path, [&](KernelName old) {
      if (!(old == name)) dropped(old);
    });
    const auto added = byPath_.emplace(path, name).first;
    const std::string* kept = &added->first;
    if (!firstPath_.emplace(name, kept).second) morePaths_.emplace(name, kept);
  }

  // Forgets `path`; the kernel's name it had goes to `dropped` when no path
  // is left with it (so the kernel's watch can go too).
  template <typename Dropped>
  void forget(const std::string& path, Dropped dropped) {
    const auto found = byPath_.find(path);
    if (found == byPath_.end()) return;
    const KernelName name = found->second;
    const std::string* kept = &found->first;
    const auto first = firstPath_.find(name);
    if (first != firstPath_.end() && first->second == kept) {
      const auto more = morePaths_.find(name);
      if (more == morePaths_.end()) {
        firstPath_.erase(first);
        dropped(name);
      } else {
        first->second = more->second;
        morePaths_.erase(more);
      }
    } else {
      for (auto [at, end] = morePaths_.equal_range(name); at != end; ++at) {
        if (at->second == kept) {
          morePaths_.erase(at);
          break;
        }
      }
    }
    byPath_.erase(found);
  }
  void forget(const std::string& path) {
    forget(path, [](KernelName) {});
  }

  // Forgets `folder` and every path below it.
  template <typename Dropped>
  void forgetBelow(const std::string& folder, Dropped dropped) {
    for (auto below = byPath_.lower_bound(folder);
         below != byPath_.end() && below->first.compare(0, folder.size(), folder) == 0;) {
      const std::string path = below->first;
      ++below;
      forget(path, dropped);
    }
  }

  bool has(const std::string& path) const { return byPath_.count(path) != 0; }
  bool empty() const { return byPath_.empty(); }
  bool knows(KernelName name) const { return firstPath_.count(name) != 0; }

  // Calls `each` with every path of `name`.
  template <typename Each>
  void forEachPath(KernelName name, Each each) const {
    const auto first = firstPath_.find(name);
    if (first == firstPath_.end()) return;
    each(*first->second);
    for (auto [at, end] = morePaths_.equal_range(name); at != end; ++at) each(*at->second);
  }

  // The kernel has dropped `name` (its folder is gone): every path of it goes.
  void dropped(KernelName name) {
    std::vector<std::string> paths;
    forEachPath(name, [&](const std::string& path) { paths.push_back(path); });
    for (const std::string& path : paths) forget(path);
  }

 private:
  std::map<std::string, KernelName> byPath_;
  // A folder is nearly always reached by one path; the others, through
  // links, are kept apart.
  std::unordered_map<KernelName, const std::string*> firstPath_;
  std::unordered_multimap<KernelName, const std::string*> morePaths_;
};

}  // namespace kestro
