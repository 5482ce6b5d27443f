#include "platform/folder_presence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/drive_map.h"

namespace kestro {
namespace {

bool holdsNoEntries(const std::string& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
  if (!folder) return false;
  while (const dirent* entry = ::readdir(folder.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return false;
  }
  return true;
}

// The handle holds the inode's generation, which a number used again does
// not keep; the birth time tells them apart where there is no handle.
std::string generationOf(const std::string& path) {
  std::string generation;
  constexpr unsigned kLargestHandle = 128;
  alignas(file_handle) unsigned char handleBytes[sizeof(file_handle) + kLargestHandle];
  auto* handle = reinterpret_cast<file_handle*>(handleBytes);
  handle->handle_bytes = kLargestHandle;
  int mountId = 0;
  if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mountId, 0) == 0) {
    generation.append(reinterpret_cast<const char*>(&handle->handle_type), sizeof handle->handle_type);
    generation.append(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
  }
  struct statx made;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &made) == 0 && (made.stx_mask & STATX_BTIME) != 0) {
    generation.append(reinterpret_cast<const char*>(&made.stx_btime.tv_sec), sizeof made.stx_btime.tv_sec);
    generation.append(reinterpret_cast<const char*>(&made.stx_btime.tv_nsec), sizeof made.stx_btime.tv_nsec);
  }
  return generation;
}

}  // namespace

std::optional<PresentFolder> presentFolderAt(const std::string& windowsFolder) {
  const auto host = hostPathOf(windowsFolder);
  if (!host) return std::nullopt;
  const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(host->c_str(), nullptr), std::free);
  if (!resolved) return std::nullopt;
  PresentFolder present;
  present.reachedAs = resolved.get();
  struct stat info;
  if (::stat(present.reachedAs.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  present.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  // Where ".." is on another device, this folder is the top of a mount
  // (the root of everything is no disk that can be taken away).
  struct stat parent;
  present.topOfMount = present.reachedAs != "/" &&
                       ::stat((present.reachedAs + "/..").c_str(), &parent) == 0 &&
                       parent.st_dev != info.st_dev;
  present.generation = generationOf(present.reachedAs);
  present.empty = holdsNoEntries(present.reachedAs);
  return present;
}

}  // namespace kestro
