// Lets one thread end another's wait for a descriptor to become readable:
// after stop(), the wait under way and every one after it return at once.
// A folder watch's thread waits this way for the kernel's reports.
#pragma once

#include <string>

namespace kestro {

class StoppableWait {
 public:
  StoppableWait();
  ~StoppableWait();
  StoppableWait(const StoppableWait&) = delete;
  StoppableWait& operator=(const StoppableWait&) = delete;

  // Why it cannot be used, or empty.
  const std::string& problem() const { return problem_; }

  enum class Woken { kStopped, kTimedOut, kReadable };
  // Waits at most `waitMs` for `descriptor` to become readable. A signal
  // that interrupts the wait counts as the time running out.
  Woken waitForReadable(int descriptor, int waitMs) const;
  // Thread-safe.
  void stop() const;

 private:
  int stopper_ = -1;  // an eventfd that stop() makes readable
  std::string problem_;
};

}  // namespace kestro
