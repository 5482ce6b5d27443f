/*
 * Writes messages to standard error, unbuffered, or to the system log.
 */
#include "platform/console.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

namespace kestro {

void writeStandardErrorAtOnce(const std::string& text) {
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write may take only part of the text, so the loop goes on from where it stopped.
    const ssize_t written = ::write(STDERR_FILENO, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

void writeSystemLog(const std::string& message) {
  // A static's initializer runs once even when several threads arrive together.
  static const bool opened = [] {
    ::openlog("kestro", LOG_PID, LOG_USER);
    return true;
  }();
  (void)opened;
  std::string line = message;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  ::syslog(LOG_NOTICE, "%s", line.c_str());
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kestro
