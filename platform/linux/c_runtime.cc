#include "platform/c_runtime.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drive_map.h"
#include "platform/find_handles.h"

namespace kestro {
namespace {

_finddata64i32_t describe(const std::string& name, const struct stat& info) {
  _finddata64i32_t data{};
  std::snprintf(data.name, sizeof data.name, "%s", name.c_str());
  data.attrib = S_ISDIR(info.st_mode) ? kAttribSubdir : kAttribArchive;
  if ((info.st_mode & 0222) == 0) data.attrib |= kAttribReadOnly;
  if (name.size() > 1 && name[0] == '.' && name != "..") data.attrib |= kAttribHidden;
  data.time_create = info.st_ctime;
  data.time_access = info.st_atime;
  data.time_write = info.st_mtime;
  data.size = S_ISREG(info.st_mode) ? static_cast<std::uint32_t>(info.st_size) : 0;
  data.volumeSerialNumber = static_cast<std::uint64_t>(info.st_dev);
  data.fileIndex = static_cast<std::uint64_t>(info.st_ino);
  return data;
}

// stat follows links, so a link to a folder is a folder; a dangling link
// falls back to the link itself and counts as a file.
bool statEntry(const std::string& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0 || ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::intptr_t _findfirst64i32(const char* fileSpec, _finddata64i32_t* data) {
  if (fileSpec == nullptr || data == nullptr) return -1;
  const std::string wanted = fileSpec;
  const std::size_t slash = wanted.find_last_of('\\');
  if (slash == std::string::npos) return -1;
  const std::string pattern = wanted.substr(slash + 1);
  const auto folder = hostPathOf(wanted.substr(0, slash + 1));
  if (!folder) return -1;

  DIR* dir = ::opendir(folder->c_str());
  if (dir == nullptr) return -1;
  std::vector<_finddata64i32_t> dots, named;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string hostName = entry->d_name;
    // The caller sees, matches and later names the entry by its Windows
    // name, in which a backslash would read as a separator.
    const std::string name = windowsNameOf(hostName);
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
    struct stat info;
    if (!statEntry(*folder + "/" + hostName, info)) continue;
    (name == "." || name == ".." ? dots : named).push_back(describe(name, info));
  }
  ::closedir(dir);
  return openFindHandle(std::move(dots), std::move(named), data);
}

int _findnext64i32(std::intptr_t handle, _finddata64i32_t* data) { return nextFindEntry(handle, data); }

int _findclose(std::intptr_t handle) { return closeFindHandle(handle); }

int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list arguments) {
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length < 0 || static_cast<std::size_t>(length) > count) return -1;
  // vsnprintf always terminates, so a text of exactly `count` bytes is
  // formatted into scratch space and copied without its terminator.
  std::vector<char> scratch(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(scratch.data(), scratch.size(), format, arguments);
  std::memcpy(buffer, scratch.data(), static_cast<std::size_t>(length));
  if (static_cast<std::size_t>(length) < count) buffer[length] = '\0';
  return length;
}

}  // namespace kestro
