// Trace and error lines on standard error. Each line goes out in one write,
// unbuffered, so the lines of concurrent callers do not tear each other.
#pragma once

#include <string>

namespace kestro {

void writeStandardError(const std::string& text);

// Where the trace goes: every line written above that is not one of
// kestro's own messages (those begin with "kestro: " and always go to
// standard error). Standard error unless said otherwise; set at start,
// before other threads write.
void sendTraceNowhere();
// Appends the trace to `file`, made when missing; returns why it cannot
// ("" when it can).
std::string sendTraceToFile(const std::string& file);

// From now on kestro's own messages go to the system log (syslog on Linux)
// instead of standard error, which no one reads any more.
void sendMessagesToSystemLog();

// The backing's own: one message to the system log, without "kestro: ".
void writeSystemLog(const std::string& message);

// The backing's own: writes `text` now, in as few writes as it can.
void writeStandardErrorAtOnce(const std::string& text);

// Whether standard error is a terminal, where a person reads it; lines
// meant only for that person are left out of a trace that goes elsewhere.
bool standardErrorIsTerminal();

// A line that tells a person how a long task goes, drawn in place at the
// end of standard error and redrawn by the next call; an empty `text`
// erases it. A line written meanwhile takes its place, and the status line
// is drawn again below it in the same write, so a trace line never shares
// its row. Meant only for a terminal: callers ask standardErrorIsTerminal()
// first.
void showStatusLine(const std::string& text);

// While one lives on a thread, that thread's lines are held and go out
// together when it ends, or sooner when more would no longer go out in one
// untorn write: a request that calls a tracing callback for each entry of a
// listing then costs a few writes, not one per entry. Each line stays whole
// and in its place among the thread's own.
class HeldStandardError {
 public:
  HeldStandardError();
  ~HeldStandardError();
  HeldStandardError(const HeldStandardError&) = delete;
  HeldStandardError& operator=(const HeldStandardError&) = delete;

 private:
  bool outermost_;
};

}  // namespace kestro
