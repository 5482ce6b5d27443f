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

  // Neither waits: each returns false when another process holds the lock in
  // a way that excludes this one (or the directory cannot be opened).
  bool lockShared();
  bool lockExclusive();
  void release();

 private:
  int descriptor_ = -1;
};

}  // namespace kestro
