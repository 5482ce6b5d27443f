#include "platform/read_only_file.h"

#include <windows.h>

#include "platform/drive_map.h"

namespace kestro {
namespace {

std::string describeError(DWORD code) {
  char text[256] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
  std::string described(text, length);
  while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                described.back() == ' ' || described.back() == '.')) {
    described.pop_back();
  }
  return described.empty() ? "error " + std::to_string(code) : described;
}

std::uint64_t windowsTime(const FILETIME& time) {
  return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

}  // namespace

std::optional<RegularFileStatus> regularFileStatus(const std::string& windowsPath) {
  const auto path = hostPathOf(windowsPath);
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!path || !::GetFileAttributesExA(path->c_str(), GetFileExInfoStandard, &info)) return std::nullopt;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return std::nullopt;
  RegularFileStatus status;
  status.size = static_cast<long long>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  status.creationTime = windowsTime(info.ftCreationTime);
  status.lastAccessTime = windowsTime(info.ftLastAccessTime);
  status.lastWriteTime = windowsTime(info.ftLastWriteTime);
  return status;
}

ReadOnlyFile::ReadOnlyFile(const std::string& windowsPath) {
  const auto path = hostPathOf(windowsPath);
  if (!path) {
    error_ = "not a path on a drive";
    return;
  }
  // Opening a device or a pipe can act on it, and a writer of the folder
  // may make the name lead to one (a link) at any moment; a look at the
  // name before the open would reach it too, and prove nothing of what the
  // open then reaches. So the name is opened once, as a file is: a pipe's
  // server learns nothing of who opened it (SECURITY_ANONYMOUS), and the
  // handle is asked what it is before anything is read through it. Others
  // may go on writing, renaming and deleting while we read.
  const HANDLE handle = ::CreateFileA(
      path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder cannot be opened as a file; it is named as what it is.
    const DWORD attributes = error == ERROR_ACCESS_DENIED ? ::GetFileAttributesA(path->c_str())
                                                          : INVALID_FILE_ATTRIBUTES;
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    error_ = folder ? "not a regular file" : describeError(error);
    return;
  }
  // A pipe or a character device is no disk file; a disk file that is a
  // folder or a device is not one of the files either.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    error_ = "not a regular file";
    ::CloseHandle(handle);
    return;
  }
  handle_ = handle;
  size_ = static_cast<long long>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 |
                                 info.nFileSizeLow);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

std::string ReadOnlyFile::readAt(long long offset, std::size_t length) const {
  std::string bytes(length, '\0');
  const long long done = readInto(offset, bytes.data(), length);
  bytes.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
  return bytes;
}

long long ReadOnlyFile::readInto(long long offset, void* buffer, std::size_t length) const {
  if (handle_ == nullptr) return -1;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    // An offset of its own for each read, so that reads from several
    // threads at once do not move one shared file position.
    OVERLAPPED at{};
    const unsigned long long position = static_cast<unsigned long long>(offset) + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const std::size_t left = length - done;
    const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
    DWORD read = 0;
    if (!::ReadFile(handle_, bytes + done, chunk, &read, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF || done > 0) break;
      return -1;
    }
    if (read == 0) break;
    done += read;
  }
  return static_cast<long long>(done);
}

std::optional<RegularFileStatus> ReadOnlyFile::status() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle_ == nullptr || !::GetFileInformationByHandle(handle_, &info)) return std::nullopt;
  RegularFileStatus status;
  status.size = static_cast<long long>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  status.creationTime = windowsTime(info.ftCreationTime);
  status.lastAccessTime = windowsTime(info.ftLastAccessTime);
  status.lastWriteTime = windowsTime(info.ftLastWriteTime);
  return status;
}

}  // namespace kestro
