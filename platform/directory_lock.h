// An advisory lock on the working directory, shared by every kestro that
// uses the catalogue there and held alone by one that rebuilds it, so that a
// rebuild never deletes a catalogue another process is building or using.
// The lock is the process's until it is released or the process ends, even
// by kill -9.
#pragma once

#include <string>
#include <utility>

namespace kestro {

enum class LockResult {
  kLocked,
  // Another process holds the lock in a way that excludes this one.
  kHeldElsewhere,
  // The directory cannot be opened for reading, or its file system does
  // not lock: no process can hold the lock here. `problem()` says which.
  kUnavailable,
};

class WorkingDirectoryLock {
 public:
  // The lock of the folder that holds `catalogueFile` (files.db: the
  // working directory).
  explicit WorkingDirectoryLock(std::string catalogueFile = "files.db")
      : catalogueFile_(std::move(catalogueFile)) {}
  ~WorkingDirectoryLock();
  WorkingDirectoryLock(const WorkingDirectoryLock&) = delete;
  WorkingDirectoryLock& operator=(const WorkingDirectoryLock&) = delete;

  // Each tries for up to `waitMs` milliseconds while another process holds
  // the lock.
  LockResult lockShared(int waitMs = 0);
  LockResult lockExclusive(int waitMs = 0);
  void release();

  // Why the last attempt gave kUnavailable ("cannot open it: ...").
  const std::string& problem() const { return problem_; }

 private:
  LockResult lock(bool exclusive, int waitMs);

#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE of the lock file
#else
  int descriptor_ = -1;
#endif
  std::string catalogueFile_;
  std::string problem_;
};

}  // namespace kestro
