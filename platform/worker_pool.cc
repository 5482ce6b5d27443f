#include "platform/worker_pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRO_ADDRESS_SANITIZER 1
#endif
#endif

namespace kestro {
namespace {

constexpr int kWatchIntervalMs = 50;

long long nowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool writeAll(int socket, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL: a worker that died must not take the caller with it
    // through SIGPIPE.
    const ssize_t n = ::send(socket, next, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int socket, void* data, std::size_t size) {
  char* next = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(socket, next, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeMessage(int socket, const std::string& message) {
  const auto size = static_cast<std::uint64_t>(message.size());
  return writeAll(socket, &size, sizeof size) && writeAll(socket, message.data(), message.size());
}

bool readMessage(int socket, std::string& message) {
  std::uint64_t size = 0;
  if (!readAll(socket, &size, sizeof size) || size > (std::uint64_t{1} << 32)) return false;
  message.resize(static_cast<std::size_t>(size));
  return readAll(socket, message.data(), message.size());
}

[[noreturn]] void serve(int socket, pid_t caller, const WorkerLimits& limits,
                        WorkerPool::Handler handler) {
  // A worker must not outlive the process it works for, also when that
  // process died before this line.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != caller) ::_exit(0);
#ifndef KESTRO_ADDRESS_SANITIZER
  // Over the limit an allocation fails (std::bad_alloc) instead of growing
  // without end. The address sanitizer reserves terabytes of address space
  // up front, so under it the caller watches the worker's resident memory
  // instead.
  const rlimit memory{limits.memoryBytes, limits.memoryBytes};
  ::setrlimit(RLIMIT_AS, &memory);
#else
  (void)limits;
#endif
  std::string request;
  while (readMessage(socket, request)) {
    std::string answer;
    char status = 1;
    try {
      answer = handler(request);
    } catch (const std::exception& error) {
      status = 0;
      answer = error.what();
    } catch (...) {
      status = 0;
      answer = "unknown failure";
    }
    if (!writeMessage(socket, std::string(1, status) + answer)) break;
  }
  ::_exit(0);
}

}  // namespace

WorkerPool::WorkerPool(int workers, WorkerLimits limits, Handler handler)
    : workers_(static_cast<std::size_t>(workers > 0 ? workers : 1)),
      limits_(limits),
      handler_(handler) {}

WorkerPool::~WorkerPool() {
  for (Worker& worker : workers_) stop(worker, false);
}

bool WorkerPool::start(Worker& worker) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return false;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t caller = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(sockets[0]);
    ::close(sockets[1]);
    return false;
  }
  if (pid == 0) {
    // A worker keeps only its own socket: the caller's files, locks and the
    // other workers' sockets stay with the caller, so that a worker never
    // holds them after the caller is gone and a worker's end is seen as the
    // end of its own socket.
    constexpr int kWorkerSocket = 3;
    if (sockets[1] != kWorkerSocket) ::dup2(sockets[1], kWorkerSocket);
    ::close_range(kWorkerSocket + 1, ~0U, 0);
    serve(kWorkerSocket, caller, limits_, handler_);
  }
  ::close(sockets[1]);
  worker.pid = pid;
  worker.socket = sockets[0];
  worker.request = -1;
  return true;
}

void WorkerPool::stop(Worker& worker, bool kill) {
  if (worker.pid < 0) return;
  if (kill) ::kill(worker.pid, SIGKILL);
  ::close(worker.socket);  // an idle worker ends when its socket does
  int status;
  while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  worker.pid = -1;
  worker.socket = -1;
  worker.request = -1;
}

// Ends a worker whose request failed and says why it failed.
std::string WorkerPool::endOf(Worker& worker, bool killed) {
  if (killed) ::kill(worker.pid, SIGKILL);
  ::close(worker.socket);
  int status = 0;
  while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  worker.pid = -1;
  worker.socket = -1;
  worker.request = -1;
  if (killed) return {};
  if (WIFSIGNALED(status)) {
    return std::string("the reader crashed (") + strsignal(WTERMSIG(status)) + ")";
  }
  return "the reader ended unexpectedly";
}

bool WorkerPool::send(Worker& worker, const std::string& request) {
  return writeMessage(worker.socket, request);
}

bool WorkerPool::receive(Worker& worker, std::string& answer) {
  return readMessage(worker.socket, answer);
}

bool WorkerPool::overMemoryLimit(const Worker& worker) const {
  std::ifstream statm("/proc/" + std::to_string(worker.pid) + "/statm");
  unsigned long long total = 0, resident = 0;
  if (!(statm >> total >> resident)) return false;
  return resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) > limits_.memoryBytes;
}

std::vector<WorkerPool::Answer> WorkerPool::runAll(const std::vector<std::string>& requests) {
  std::vector<Answer> answers(requests.size());
  std::size_t next = 0, answered = 0;
  auto fail = [&](Worker& worker, const std::string& reason, bool kill) {
    const long request = worker.request;
    const std::string ended = endOf(worker, kill);
    answers[static_cast<std::size_t>(request)].failure = kill ? reason : ended;
    ++answered;
  };
  while (answered < requests.size()) {
    for (Worker& worker : workers_) {
      if (worker.request >= 0 || next >= requests.size()) continue;
      if (worker.pid < 0 && !start(worker)) {
        answers[next++].failure = std::string("cannot start a reader: ") + std::strerror(errno);
        ++answered;
        continue;
      }
      worker.request = static_cast<long>(next);
      worker.deadline = nowMs() + limits_.millisecondsPerRequest;
      if (!send(worker, requests[next++])) fail(worker, {}, false);
    }
    std::vector<pollfd> watched;
    std::vector<Worker*> busy;
    for (Worker& worker : workers_) {
      if (worker.request < 0) continue;
      watched.push_back({worker.socket, POLLIN, 0});
      busy.push_back(&worker);
    }
    if (watched.empty()) continue;
    const int ready = ::poll(watched.data(), watched.size(), kWatchIntervalMs);
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      Worker& worker = *busy[i];
      if (watched[i].revents != 0) {
        std::string message;
        if (!receive(worker, message) || message.empty()) {
          fail(worker, {}, false);
          continue;
        }
        Answer& answer = answers[static_cast<std::size_t>(worker.request)];
        answer.ok = message[0] == 1;
        (answer.ok ? answer.data : answer.failure) = message.substr(1);
        worker.request = -1;
        ++answered;
      } else if (nowMs() > worker.deadline) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.1f", limits_.millisecondsPerRequest / 1000.0);
        fail(worker, std::string("reading took longer than ") + limit + " s", true);
      } else if (overMemoryLimit(worker)) {
        fail(worker, "reading used more than " + std::to_string(limits_.memoryBytes >> 20) + " MiB", true);
      }
    }
  }
  return answers;
}

}  // namespace kestro
