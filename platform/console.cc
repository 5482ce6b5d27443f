#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace kestro {
namespace {

// What this thread holds back, while a HeldStandardError lives on it.
thread_local std::string* heldLines = nullptr;
// A write to a pipe this size or smaller is never torn by another writer's.
constexpr std::size_t kHeldAtMost = 4096;

// The status line on the terminal's last row, empty when none is shown.
// Checked without the lock on every trace line, so that a volume's requests
// pay nothing for a line that only a rebuild draws.
std::mutex statusLock;
std::string statusText;
std::atomic<bool> statusShown{false};

// Blanks the row the status line is drawn on and returns to its start;
// spaces rather than a terminal's erase sequence, which not every console
// understands.
std::string erasure(std::size_t width) { return "\r" + std::string(width, ' ') + "\r"; }

void emit(const std::string& text) {
  if (!statusShown.load(std::memory_order_acquire)) {
    writeStandardErrorAtOnce(text);
    return;
  }
  std::lock_guard<std::mutex> lock(statusLock);
  if (statusText.empty()) {
    writeStandardErrorAtOnce(text);
    return;
  }
  // The line goes where the status line was, and the status line below it,
  // so that it stays in view while a trace scrolls past.
  std::string out = erasure(statusText.size()) + text;
  if (!text.empty() && text.back() == '\n') {
    out += statusText;
  } else {
    statusText.clear();
    statusShown.store(false, std::memory_order_release);
  }
  writeStandardErrorAtOnce(out);
}

}  // namespace

void showStatusLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(statusLock);
  std::string out = "\r" + text;
  // A shorter line than the last is padded over what the last left.
  if (text.size() < statusText.size()) out = erasure(statusText.size()) + text;
  if (!text.empty() || !statusText.empty()) writeStandardErrorAtOnce(out);
  statusText = text;
  statusShown.store(!statusText.empty(), std::memory_order_release);
}

namespace {

enum class TraceRoute { kStandardError, kNowhere, kFile };
TraceRoute traceRoute = TraceRoute::kStandardError;
std::FILE* traceFile = nullptr;
std::mutex traceFileLock;

std::atomic<bool> messagesToSystemLog{false};

bool isMessage(const std::string& text) { return text.compare(0, 8, "kestro: ") == 0; }

void writeTrace(const std::string& text) {
  std::lock_guard<std::mutex> lock(traceFileLock);
  std::fwrite(text.data(), 1, text.size(), traceFile);
  std::fflush(traceFile);
}

}  // namespace

void sendTraceNowhere() { traceRoute = TraceRoute::kNowhere; }

void sendMessagesToSystemLog() { messagesToSystemLog.store(true); }

std::string sendTraceToFile(const std::string& file) {
  std::FILE* opened = std::fopen(file.c_str(), "a");
  if (opened == nullptr) return std::strerror(errno);
  traceFile = opened;
  traceRoute = TraceRoute::kFile;
  return "";
}

void writeStandardError(const std::string& text) {
  if (messagesToSystemLog.load(std::memory_order_relaxed) && isMessage(text)) {
    writeSystemLog(text.substr(8));
    return;
  }
  if (traceRoute != TraceRoute::kStandardError) {
    if (isMessage(text)) {
      emit(text);
    } else if (traceRoute == TraceRoute::kFile) {
      writeTrace(text);
    }
    return;
  }
  if (heldLines == nullptr) {
    emit(text);
    return;
  }
  if (heldLines->size() + text.size() > kHeldAtMost) {
    emit(*heldLines);
    heldLines->clear();
  }
  if (text.size() > kHeldAtMost) {
    emit(text);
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
  emit(*heldLines);
  delete heldLines;
  heldLines = nullptr;
}

}  // namespace kestro
