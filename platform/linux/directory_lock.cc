/*
 * Locks the folder that holds the catalogue file, shared or exclusive, with flock on a descriptor
 * of the folder itself. The descriptor is opened by the first attempt and kept until release().
 */
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestro {

WorkingDirectoryLock::~WorkingDirectoryLock() { release(); }

LockResult WorkingDirectoryLock::lockShared(int waitMs) { return lock(false, waitMs); }

LockResult WorkingDirectoryLock::lockExclusive(int waitMs) { return lock(true, waitMs); }

LockResult WorkingDirectoryLock::lock(bool exclusive, int waitMs) {
  const int operation = exclusive ? LOCK_EX : LOCK_SH;
  problem_.clear();
  // Kept after a failed attempt, so a later call tries again on the same descriptor.
  if (descriptor_ < 0) {
    const std::size_t slash = catalogueFile_.rfind('/');
    // "a.db" gives ".", "/a.db" gives "/" and "/x/a.db" gives "/x".
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : catalogueFile_.substr(0, slash);
    descriptor_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (descriptor_ < 0) {
    problem_ = std::string("cannot open it: ") + std::strerror(errno);
    return LockResult::kUnavailable;
  }
  constexpr int kStepMs = 20;
  // Tries before it checks the time: a wait of 0 still makes one attempt, and one of 50 makes
  // four, at about 0, 20, 40 and 60 ms.
  for (int waited = 0;; waited += kStepMs) {
    if (::flock(descriptor_, operation | LOCK_NB) == 0) return LockResult::kLocked;
    // Only EWOULDBLOCK means another holder; anything else (ENOLCK,
    // EOPNOTSUPP, EINVAL from a file system without flock) is no lock at all.
    if (errno != EINTR && errno != EWOULDBLOCK) {
      problem_ = std::string("cannot lock it: ") + std::strerror(errno);
      return LockResult::kUnavailable;
    }
    if (waited >= waitMs) return LockResult::kHeldElsewhere;
    ::usleep(kStepMs * 1000);
  }
}

void WorkingDirectoryLock::release() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    // Makes a second release() harmless and lets a later lock open the folder again.
    descriptor_ = -1;
  }
}

}  // namespace kestro
