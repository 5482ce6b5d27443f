#include "platform/folder_presence.h"

#include <windows.h>

#include <cstring>

#include "platform/drive_map.h"

namespace kestro {
namespace {

class FolderHandle {
 public:
  explicit FolderHandle(const std::string& path)
      // No access asked for: only the folder's record is read, and whoever
      // holds it open without sharing is not in the way.
      : handle_(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~FolderHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool holdsNoEntries(std::string path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA((path + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  bool empty = true;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) empty = false;
  } while (empty && ::FindNextFileA(search, &found));
  ::FindClose(search);
  return empty;
}

}  // namespace

std::optional<PresentFolder> presentFolderAt(const std::string& windowsFolder) {
  const auto host = hostPathOf(windowsFolder);
  if (!host) return std::nullopt;
  const FolderHandle folder(*host);
  if (!folder.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(folder.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::nullopt;
  }
  PresentFolder present;
  present.identity = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  char finalPath[MAX_PATH * 4];
  const DWORD length = ::GetFinalPathNameByHandleA(folder.get(), finalPath, sizeof finalPath, FILE_NAME_NORMALIZED);
  present.reachedAs = length > 0 && length < sizeof finalPath ? std::string(finalPath, length) : *host;
  // A volume mounted on a folder, or a drive of its own, is the top of its
  // volume: the path of its volume is the folder itself.
  char volume[MAX_PATH * 4];
  std::string folderPath = *host;
  if (folderPath.back() != '\\') folderPath += '\\';
  present.topOfMount = ::GetVolumePathNameA(folderPath.c_str(), volume, sizeof volume) != 0 &&
                       ::lstrcmpiA(volume, folderPath.c_str()) == 0;
  present.empty = holdsNoEntries(*host);
  return present;
}

}  // namespace kestro
