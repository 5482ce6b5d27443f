#include "platform/console.h"

#include <windows.h>

#include <new>

namespace kestro {

namespace {

// What this thread holds back, while a HeldStandardError lives on it.
thread_local std::string* heldLines = nullptr;
// A write to a pipe this size or smaller is never torn by another writer's.
constexpr std::size_t kHeldAtMost = 4096;

void writeNow(const std::string& text) {
  const HANDLE standardError = ::GetStdHandle(STD_ERROR_HANDLE);
  if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE) return;
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(standardError, next, chunk, &written, nullptr) || written == 0) return;
    next += written;
    left -= written;
  }
}

}  // namespace

void writeStandardError(const std::string& text) {
  if (heldLines == nullptr) {
    writeNow(text);
    return;
  }
  if (heldLines->size() + text.size() > kHeldAtMost) {
    writeNow(*heldLines);
    heldLines->clear();
  }
  if (text.size() > kHeldAtMost) {
    writeNow(text);
    return;
  }
  heldLines->append(text);  // within the capacity reserved at the start
}

HeldStandardError::HeldStandardError() : outermost_(heldLines == nullptr) {
  if (!outermost_) return;
  heldLines = new (std::nothrow) std::string;
  if (heldLines == nullptr) return;
  try {
    heldLines->reserve(kHeldAtMost);
  } catch (...) {
    delete heldLines;
    heldLines = nullptr;
  }
}

HeldStandardError::~HeldStandardError() {
  if (!outermost_ || heldLines == nullptr) return;
  writeNow(*heldLines);
  delete heldLines;
  heldLines = nullptr;
}

}  // namespace kestro
