/*
 * Runs work in forked children and installs seccomp filters, so a test can provoke kernel refusals
 * and sudden death without harm to itself. A filter cannot be removed once installed, so the
 * refuse functions belong inside the body given to inChildProcess(). Both process helpers carry
 * output over a pipe and collect the child with waitpid().
 */
#include "tests/test_support_linux.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kestro::testing {

std::string inChildProcess(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return "cannot make a pipe";
  const pid_t child = ::fork();
  if (child < 0) return "cannot fork";
  if (child == 0) {
    ::close(channel[0]);
    const std::string result = body();
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = ::write(channel[1], result.data() + done, result.size() - done);
      if (n <= 0) ::_exit(2);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[4096];
  // Reading to end of file comes before waitpid(): a child with more output than the pipe holds
  // would otherwise block in write() while the parent waits for it.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child process ended with status " + std::to_string(status) + " after: " + result;
  }
  return result;
}

bool refuseSystemCall(long number, int error) {
  // The program loads the call number; on a match it falls through to the errno answer, otherwise
  // it skips one instruction to the allow. Filters add up, and an errno answer outranks an allow,
  // so a second filter leaves the first in force.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Without privileges, the kernel accepts a filter only after no_new_privs is set, hence the
  // order.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool refuseNewProcesses() {
  // fork() is clone underneath; clone3 starts threads and spawned processes.
  return refuseSystemCall(SYS_clone, EAGAIN) && refuseSystemCall(SYS_clone3, EAGAIN);
}

bool killAfterTraceLine(const std::function<void()>& work, const std::string& startLine,
                        std::chrono::microseconds killAfter) {
  int trace[2];
  if (::pipe(trace) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(trace[1], STDERR_FILENO);
    work();
    ::_exit(0);
  }
  ::close(trace[1]);
  std::string seen;
  char buffer[4096];
  while (seen.find(startLine) == std::string::npos) {
    const ssize_t n = ::read(trace[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::fcntl(trace[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + killAfter;
  // The pipe is non-blocking by now, so this spins: it drains what is there and looks at the clock
  // again until the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    while (::read(trace[0], buffer, sizeof buffer) > 0) {
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(trace[0]);
  return WIFSIGNALED(status);
}

}  // namespace kestro::testing
