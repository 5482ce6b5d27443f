#include "platform/console.h"

#include <new>

namespace kestro {
namespace {

// What this thread holds back, while a HeldStandardError lives on it.
thread_local std::string* heldLines = nullptr;
// A write to a pipe this size or smaller is never torn by another writer's.
constexpr std::size_t kHeldAtMost = 4096;

}  // namespace

void writeStandardError(const std::string& text) {
  if (heldLines == nullptr) {
    writeStandardErrorAtOnce(text);
    return;
  }
  if (heldLines->size() + text.size() > kHeldAtMost) {
    writeStandardErrorAtOnce(*heldLines);
    heldLines->clear();
  }
  if (text.size() > kHeldAtMost) {
    writeStandardErrorAtOnce(text);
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
  writeStandardErrorAtOnce(*heldLines);
  delete heldLines;
  heldLines = nullptr;
}

}  // namespace kestro
