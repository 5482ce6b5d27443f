// Opening a catalogued file to read its tags, without side effects on the
// user's library: read-only (no change notification for watchers), without
// blocking (a FIFO or device is never waited on), and only for regular files.
#pragma once

#include <string>

namespace kestro {

// Owns one open descriptor; closes it on destruction unless released.
class ReadOnlyFile {
 public:
  // Opens the Windows path `windowsPath` through the drive map. When it is
  // not a regular file or cannot be opened, isOpen() is false and `error()`
  // says why.
  explicit ReadOnlyFile(const std::string& windowsPath);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }
  const std::string& error() const { return error_; }
  long long size() const { return size_; }

  // Reads up to `length` bytes at `offset`; fewer at the end of the file or
  // on an error.
  std::string readAt(long long offset, std::size_t length) const;

 private:
  int descriptor_ = -1;
  long long size_ = 0;
  std::string error_;
};

}  // namespace kestro
