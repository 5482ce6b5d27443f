// Opening a catalogued file to read its tags, or its bytes for a playable
// volume, without side effects on the user's library: read-only (no change
// notification for watchers), without blocking, and only for regular
// files: a FIFO or device is never opened, not even when a writer of the
// music folder puts one at the name while it is being opened. Every open
// of a music file goes through ReadOnlyFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/host_access.h"

namespace kestro {

// What is known of a regular file. Times count 100-nanosecond intervals
// since 1601-01-01 UTC, as Windows counts them.
struct RegularFileStatus {
  long long size = 0;
  std::uint64_t creationTime = 0;
  std::uint64_t lastAccessTime = 0;
  std::uint64_t lastWriteTime = 0;
  HostAccess access{};  // who may read it, where the host says so
};

// The status of the file at the Windows path `windowsPath` (through the
// drive map, links followed), or nothing when it is missing or not a
// regular file.
std::optional<RegularFileStatus> regularFileStatus(const std::string& windowsPath);

// Owns one open descriptor (a handle on Windows); closes it on destruction
// unless released. The reading methods may be called from several threads
// at once.
class ReadOnlyFile {
 public:
  // Opens the Windows path `windowsPath` through the drive map, links
  // followed. When it is not a regular file or cannot be opened, isOpen()
  // is false and `error()` says why. On Linux the open goes through
  // /proc/self/fd; where /proc is not mounted nothing is opened.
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
  // Reads up to `length` bytes at `offset` into `buffer`. Returns the count,
  // fewer only at the end of the file, or -1 when reading failed.
  long long readInto(long long offset, void* buffer, std::size_t length) const;
  // The open file's status now, or nothing when it cannot be read.
  std::optional<RegularFileStatus> status() const;
#ifndef _WIN32
  // For a binding that reads the file itself (the kernel splices from it);
  // the file keeps owning it.
  int descriptor() const { return descriptor_; }
#endif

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
