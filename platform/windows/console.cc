/*
 * Writes straight to the process's standard error handle, with no buffer of its own, and tells
 * whether that handle is a console.
 */
#include "platform/console.h"

#include <windows.h>

namespace kestro {

void writeStandardErrorAtOnce(const std::string& text) {
  const HANDLE standardError = ::GetStdHandle(STD_ERROR_HANDLE);
  if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE) return;
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count: 600 MiB goes as 256, 256 and 88, if each write is complete.
    const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(standardError, next, chunk, &written, nullptr) || written == 0) return;
    next += written;
    left -= written;
  }
}

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  // The call fails for a file or a pipe, which has no console mode.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Nothing sends messages here on Windows (kestro keeps its console there).
void writeSystemLog(const std::string& message) { writeStandardErrorAtOnce("kestro: " + message); }

}  // namespace kestro
