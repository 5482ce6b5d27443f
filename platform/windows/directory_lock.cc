#include "platform/directory_lock.h"

#include <windows.h>

#include <string>

namespace kestro {
namespace {

// A folder cannot be locked here, so the lock is a byte of a file of its
// own beside the catalogue ("files.db.lock"), which is left in place:
// deleting it could part two processes that meet later on two different
// files.
constexpr const char* kLockSuffix = ".lock";

std::string lastErrorText() {
  char text[256] = "";
  ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ::GetLastError(), 0,
                   text, sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

WorkingDirectoryLock::~WorkingDirectoryLock() { release(); }

LockResult WorkingDirectoryLock::lockShared(int waitMs) { return lock(false, waitMs); }

LockResult WorkingDirectoryLock::lockExclusive(int waitMs) { return lock(true, waitMs); }

LockResult WorkingDirectoryLock::lock(bool exclusive, int waitMs) {
  problem_.clear();
  if (handle_ != nullptr) {
    // Changing the kind of lock: drop the one held first, as a second lock
    // of the same byte by the same handle would be refused or stacked.
    OVERLAPPED whole{};
    ::UnlockFileEx(handle_, 0, 1, 0, &whole);
  } else {
    const std::string lockFile = catalogueFile_ + kLockSuffix;
    const HANDLE opened = ::CreateFileA(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
      problem_ = "cannot open " + lockFile + ": " + lastErrorText();
      return LockResult::kUnavailable;
    }
    handle_ = opened;
  }
  const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  constexpr int kStepMs = 20;
  for (int waited = 0;; waited += kStepMs) {
    OVERLAPPED whole{};
    if (::LockFileEx(handle_, flags, 0, 1, 0, &whole)) return LockResult::kLocked;
    if (::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING) {
      problem_ = "cannot lock " + catalogueFile_ + kLockSuffix + ": " + lastErrorText();
      return LockResult::kUnavailable;
    }
    if (waited >= waitMs) return LockResult::kHeldElsewhere;
    ::Sleep(kStepMs);
  }
}

void WorkingDirectoryLock::release() {
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
    handle_ = nullptr;
  }
}

}  // namespace kestro
