#include "platform/file_state.h"

#include <sys/stat.h>

#include "platform/drive_map.h"
#include "platform/linux/file_state_of_stat.h"

namespace kestro {

std::optional<FileState> fileStateOf(const std::string& windowsPath) {
  const auto path = hostPathOf(windowsPath);
  if (!path) return std::nullopt;
  struct stat info;
  // A dangling link is catalogued as a file of its own, so its own state
  // stands for it.
  if (::stat(path->c_str(), &info) != 0 && ::lstat(path->c_str(), &info) != 0) return std::nullopt;
  return fileStateOf(info);
}

FileState fileStateOf(const struct stat& info) {
  FileState state;
  state.size = static_cast<long long>(info.st_size);
  state.modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  state.volume = static_cast<std::uint64_t>(info.st_dev);
  state.index = static_cast<std::uint64_t>(info.st_ino);
  return state;
}

}  // namespace kestro
