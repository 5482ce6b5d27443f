/*
 * Polls an eventfd beside the caller's descriptor; stop() writes to it and nothing here reads it
 * back, so it stays readable and ends later waits too.
 */
#include "platform/linux/stoppable_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kestro {

StoppableWait::StoppableWait() : stopper_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (stopper_ < 0) problem_ = std::string("eventfd: ") + std::strerror(errno);
}

StoppableWait::~StoppableWait() {
  if (stopper_ >= 0) ::close(stopper_);
}

StoppableWait::Woken StoppableWait::waitForReadable(int descriptor, int waitMs) const {
  if (stopper_ < 0) return Woken::kStopped;
  pollfd watched[2] = {{stopper_, POLLIN, 0}, {descriptor, POLLIN, 0}};
  if (::poll(watched, 2, waitMs) < 0 && errno != EINTR) return Woken::kStopped;
  // Looked at first, so a stop wins when both descriptors are ready.
  if (watched[0].revents != 0) return Woken::kStopped;
  // Any event bit counts, so a hang-up or error also gives kReadable.
  return watched[1].revents != 0 ? Woken::kReadable : Woken::kTimedOut;
}

void StoppableWait::stop() const {
  if (stopper_ < 0) return;
  const std::uint64_t one = 1;
  // Only fails when the counter is full, which also wakes the waiter.
  [[maybe_unused]] const ssize_t written = ::write(stopper_, &one, sizeof one);
}

}  // namespace kestro
