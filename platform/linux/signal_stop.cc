#include "platform/linux/signal_stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace kestro {
namespace {

constexpr char kSignalled = 1;
constexpr char kQuit = 0;

// Where the handler says that a signal came; one SignalStop at a time.
std::atomic<int> signalWriteEnd{-1};

void onSignal(int) {
  const int savedErrno = errno;
  const int fd = signalWriteEnd.load();
  if (fd >= 0) {
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(fd, &kSignalled, 1);
  }
  errno = savedErrno;
}

}  // namespace

SignalStop::SignalStop(fuse_session* session, pthread_t loopThread,
                       std::function<void()> beforeEnd)
    : session_(session), loopThread_(loopThread), beforeEnd_(std::move(beforeEnd)) {
  // Without a pipe the signals stay with libfuse's handlers, which end the
  // session at once, as before.
  if (::pipe2(wakeUp_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The reading end blocks; only the handler's end must never.
  ::fcntl(wakeUp_[0], F_SETFL, 0);
  signalWriteEnd = wakeUp_[1];
  thread_ = std::thread([this] { run(); });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the loop's thread waits in a call that a signal must end.
  action.sa_flags = 0;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &former_[i]);
  }
}

SignalStop::~SignalStop() {
  if (!thread_.joinable()) return;
  {
    // Before the former handlers are back: the loop's thread must not get
    // a signal meant only to wake it.
    std::lock_guard<std::mutex> lock(ending_);
    loopEnded_ = true;
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &former_[i], nullptr);
  }
  signalWriteEnd = -1;
  [[maybe_unused]] const ssize_t written = ::write(wakeUp_[1], &kQuit, 1);
  thread_.join();
  ::close(wakeUp_[0]);
  ::close(wakeUp_[1]);
}

void SignalStop::run() {
  bool ended = false;
  char what = kQuit;
  while (true) {
    const ssize_t got = ::read(wakeUp_[0], &what, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || what == kQuit) return;
    if (ended) continue;
    ended = true;
    beforeEnd_();
    std::lock_guard<std::mutex> lock(ending_);
    if (loopEnded_) continue;
    fuse_session_exit(session_);
    // The loop's thread waits for a signal or for a worker to end; the
    // signal lands on this handler again, which only wakes this thread.
    ::pthread_kill(loopThread_, SIGTERM);
  }
}

}  // namespace kestro
