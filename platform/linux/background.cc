#include "platform/background.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace kestro {
namespace {

// The end of the pipe the waiting command reads; -1 when not in the
// background or once told.
int readyPipe = -1;

}  // namespace

void goOnInBackgroundOnceMounted() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;  // then it stays in the foreground
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  if (child > 0) {
    ::close(ends[1]);
    char ready = 0;
    ssize_t got;
    do {
      got = ::read(ends[0], &ready, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) ::_exit(0);
    // It ended before the volume was up, having said why.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  ::close(ends[0]);
  readyPipe = ends[1];
  // Out of the terminal's session, so that its hangup does not end the
  // volume, and out of the folder it was started in, so that it does not
  // keep that busy.
  ::setsid();
  if (::chdir("/") != 0) {
    // Every path kestro uses in this form is whole; the folder only matters
    // for an unmount of the file system it is on.
  }
}

void volumeMounted() {
  if (readyPipe < 0) return;
  sendMessagesToSystemLog();
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing >= 0) {
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(nothing, standard);
    ::close(nothing);
  }
  const char ready = 1;
  while (::write(readyPipe, &ready, 1) < 0 && errno == EINTR) {
  }
  ::close(readyPipe);
  readyPipe = -1;
}

}  // namespace kestro
