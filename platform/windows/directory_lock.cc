#include "platform/directory_lock.h"

#include <windows.h>

namespace kestro {
namespace {

// A folder cannot be locked here, so the lock is a byte of a file of its
// own in the working directory, which is left in place: deleting it could
// part two processes that meet later on two different files.
constexpr const char* kLockFileName = "files.db.lock";

bool lockWith(void*& handle, DWORD flags, int waitMs) {
  if (handle != nullptr) {
    // Changing the kind of lock: drop the one held first, as a second lock
    // of the same byte by the same handle would be refused or stacked.
    OVERLAPPED whole{};
    ::UnlockFileEx(handle, 0, 1, 0, &whole);
  } else {
    const HANDLE opened = ::CreateFileA(kLockFileName, GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    handle = opened;
  }
  constexpr int kStepMs = 20;
  for (int waited = 0;; waited += kStepMs) {
    OVERLAPPED whole{};
    if (::LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) return true;
    if (::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    if (waited >= waitMs) return false;
    ::Sleep(kStepMs);
  }
}

}  // namespace

WorkingDirectoryLock::~WorkingDirectoryLock() { release(); }

bool WorkingDirectoryLock::lockShared(int waitMs) { return lockWith(handle_, 0, waitMs); }

bool WorkingDirectoryLock::lockExclusive(int waitMs) {
  return lockWith(handle_, LOCKFILE_EXCLUSIVE_LOCK, waitMs);
}

void WorkingDirectoryLock::release() {
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
    handle_ = nullptr;
  }
}

}  // namespace kestro
