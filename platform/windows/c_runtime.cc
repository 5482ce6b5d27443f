/*
 * Serves kestro's versions of the C runtime's find calls. _findfirst64i32 maps the pattern's
 * folder to a host folder, reads every match from the Windows runtime in one go and hands them to
 * openFindHandle. _findnext64i32 and _findclose then work on that handle, so no runtime search
 * stays open between calls. Unqualified names are kestro's; those with a leading :: are the
 * runtime's or the system's.
 */
#include "platform/c_runtime.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drive_map.h"
#include "platform/find_handles.h"

namespace kestro {
namespace {

class RuntimeFind {
 public:
  explicit RuntimeFind(std::intptr_t handle) : handle_(handle) {}
  ~RuntimeFind() {
    if (handle_ != -1) ::_findclose(handle_);
  }
  RuntimeFind(const RuntimeFind&) = delete;
  RuntimeFind& operator=(const RuntimeFind&) = delete;
  std::intptr_t get() const { return handle_; }

 private:
  std::intptr_t handle_;
};

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, not null, so that is the value left
    // unclosed.
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The volume serial number and file index of a folder, which tell a folder
// reached again through a junction or link from one not seen before.
void identify(const std::string& folder, _finddata64i32_t& data) {
  // CreateFileA opens a folder only with backup semantics; access 0 is enough to query its
  // identity.
  const OwnedHandle handle(::CreateFileA(folder.c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle.get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle.get(), &info)) {
    // The identity stays zero, as describe() left it, and the entry is still listed.
    return;
  }
  data.volumeSerialNumber = info.dwVolumeSerialNumber;
  // Widened before the shift, or the high half would be lost: high 1 and low 2 give 0x100000002.
  data.fileIndex = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

_finddata64i32_t describe(const struct ::_finddata64i32_t& found) {
  _finddata64i32_t data{};
  data.attrib = found.attrib;
  data.time_create = found.time_create;
  data.time_access = found.time_access;
  data.time_write = found.time_write;
  data.size = static_cast<std::uint32_t>(found.size);
  std::snprintf(data.name, sizeof data.name, "%s", found.name);
  return data;
}

}  // namespace

std::intptr_t _findfirst64i32(const char* fileSpec, _finddata64i32_t* data) {
  if (fileSpec == nullptr || data == nullptr) return -1;
  const std::string wanted = fileSpec;
  const std::size_t slash = wanted.find_last_of('\\');
  if (slash == std::string::npos) return -1;
  const auto folder = hostPathOf(wanted.substr(0, slash + 1));
  if (!folder) return -1;

  struct ::_finddata64i32_t entry;
  // Closed on every return, as the matches are copied out first.
  const RuntimeFind runtime(::_findfirst64i32((*folder + wanted.substr(slash + 1)).c_str(), &entry));
  if (runtime.get() == -1) return -1;
  std::vector<_finddata64i32_t> dots, named;
  do {
    const std::string name = entry.name;
    _finddata64i32_t described = describe(entry);
    // The ".." entry is not identified: its serial number and index stay zero, as a file's do.
    if (name == ".") identify(*folder, described);
    if (name != "." && name != ".." && (entry.attrib & kAttribSubdir) != 0) {
      identify(*folder + name, described);
    }
    (name == "." || name == ".." ? dots : named).push_back(described);
  } while (::_findnext64i32(runtime.get(), &entry) == 0);
  // The file system's own order differs between file systems (and under
  // wine follows the host's); byte order makes two scans of the same
  // folder agree wherever they run.
  return openFindHandle(std::move(dots), std::move(named), data);
}

int _findnext64i32(std::intptr_t handle, _finddata64i32_t* data) { return nextFindEntry(handle, data); }

int _findclose(std::intptr_t handle) { return closeFindHandle(handle); }

// The runtime's own rule passes through: a negative result when the text does not fit, and then no
// ending NUL.
int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list arguments) {
  return ::_vsnprintf(buffer, count, format, arguments);
}

}  // namespace kestro
