#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace kestro {

void writeStandardErrorAtOnce(const std::string& text) {
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kestro
