/*
 * Holds a flock on the current directory itself, through a descriptor opened at the first attempt
 * and kept for later ones; closing it gives the lock up.
 */
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kestro {
namespace {

bool lockWith(int& descriptor, int operation) {
  if (descriptor < 0) descriptor = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  int result;
  // LOCK_NB makes a conflicting lock fail at once; only a call interrupted by a signal is
  // repeated.
  while ((result = ::flock(descriptor, operation | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

}  // namespace

WorkingDirectoryLock::~WorkingDirectoryLock() { release(); }

bool WorkingDirectoryLock::lockShared() { return lockWith(descriptor_, LOCK_SH); }

bool WorkingDirectoryLock::lockExclusive() { return lockWith(descriptor_, LOCK_EX); }

void WorkingDirectoryLock::release() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
}

}  // namespace kestro
