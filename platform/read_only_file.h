// Opening a catalogued file to read its tags, without side effects on the
// user's library: read-only (no change notification for watchers), without
// blocking (a FIFO or device is never waited on), and only for regular files.
#pragma once

#include <string>

namespace kestro {

// Owns one open descriptor (a handle on Windows); closes it on destruction
// unless released.
class ReadOnlyFile {
 public:
  // Opens the Windows path `windowsPath` through the drive map. When it is
  // not a regular file or cannot be opened, isOpen() is false and `error()`
  // says why.
  explicit ReadOnlyFile(const std::string& windowsPath);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

#ifdef _WIN32
  bool isOpen() const { return handle_ != nullptr; }
#else
  bool isOpen() const { return descriptor_ >= 0; }
#endif
  const std::string& error() const { return error_; }
  long long size() const { return size_; }

  // Reads up to `length` bytes at `offset`; fewer at the end of the file or
  // on an error.
  std::string readAt(long long offset, std::size_t length) const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE
#else
  int descriptor_ = -1;
#endif
  long long size_ = 0;
  std::string error_;
};

}  // namespace kestro
