#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kestro {
namespace {

bool lockWith(int& descriptor, int operation, int waitMs) {
  if (descriptor < 0) descriptor = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  constexpr int kStepMs = 20;
  for (int waited = 0;; waited += kStepMs) {
    if (::flock(descriptor, operation | LOCK_NB) == 0) return true;
    if (errno != EINTR && errno != EWOULDBLOCK) return false;
    if (waited >= waitMs) return false;
    ::usleep(kStepMs * 1000);
  }
}

}  // namespace

WorkingDirectoryLock::~WorkingDirectoryLock() { release(); }

bool WorkingDirectoryLock::lockShared(int waitMs) { return lockWith(descriptor_, LOCK_SH, waitMs); }

bool WorkingDirectoryLock::lockExclusive(int waitMs) {
  return lockWith(descriptor_, LOCK_EX, waitMs);
}

void WorkingDirectoryLock::release() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
}

}  // namespace kestro
