// Ends a FUSE session on SIGTERM, SIGINT or SIGHUP, as libfuse's own
// handlers do, but only after `beforeEnd` has run while the session still
// answers requests.
//
// libfuse drops a request read once the session is marked as ended, and the
// kernel fails such a request only when the device is closed. Whatever waits
// on it holds its folder meanwhile; a thread of ours that is asking the
// kernel to let go of an entry of that folder then waits for it too, in the
// kernel, where nothing can interrupt it, and the device cannot be closed
// while it does. So what asks the kernel must have stopped before the
// session is marked as ended.
#pragma once

#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

namespace kestro {

class SignalStop {
 public:
  // Takes the signals over from whatever handles them now; `loopThread` is
  // the thread running the session's loop, woken to see the session ended.
  SignalStop(fuse_session* session, pthread_t loopThread, std::function<void()> beforeEnd);
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;
  // Gives the signals back to their former handlers.
  ~SignalStop();

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  void run();

  fuse_session* session_;
  pthread_t loopThread_;
  std::function<void()> beforeEnd_;
  std::mutex ending_;
  bool loopEnded_ = false;  // under ending_: the loop's thread is past it
  int wakeUp_[2] = {-1, -1};
  struct sigaction former_[std::size(kSignals)] = {};
  std::thread thread_;
};

}  // namespace kestro
