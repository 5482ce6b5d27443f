#include "platform/file_state.h"

#include <windows.h>

#include "platform/drive_map.h"

namespace kestro {

std::optional<FileState> fileStateOf(const std::string& windowsPath) {
  const auto path = hostPathOf(windowsPath);
  if (!path) return std::nullopt;
  // No access asked for: the file's data is not opened, only its record,
  // and whoever holds it open without sharing is not in the way.
  const HANDLE handle = ::CreateFileA(path->c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  FileState state;
  state.size = static_cast<long long>(std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
  state.modified = static_cast<long long>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                          info.ftLastWriteTime.dwLowDateTime);
  state.volume = info.dwVolumeSerialNumber;
  state.index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return state;
}

}  // namespace kestro
