// An advisory lock on the working directory, shared by every kestro that
// uses the catalogue there and held alone by one that rebuilds it, so that a
// rebuild never deletes a catalogue another process is building or using.
// The lock is the process's until it is released or the process ends, even
// by kill -9.
#pragma once

namespace kestro {

class WorkingDirectoryLock {
 public:
  WorkingDirectoryLock() = default;
  ~WorkingDirectoryLock();
  WorkingDirectoryLock(const WorkingDirectoryLock&) = delete;
  WorkingDirectoryLock& operator=(const WorkingDirectoryLock&) = delete;

  // Each tries for up to `waitMs` milliseconds, then returns false when
  // another process still holds the lock in a way that excludes this one (or
  // the directory cannot be opened).
  bool lockShared(int waitMs = 0);
  bool lockExclusive(int waitMs = 0);
  void release();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE of the lock file
#else
  int descriptor_ = -1;
#endif
};

}  // namespace kestro
