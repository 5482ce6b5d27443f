#include "platform/worker_pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/worker_messages.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRO_ADDRESS_SANITIZER 1
#endif
#endif

namespace kestro {
namespace {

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

// Appends what the socket holds, waiting for at least one byte; false at
// its end.
bool receiveMore(int socket, std::string& buffer) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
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
  answerRequests([&](std::string& received) { return receiveMore(socket, received); },
                 [&](const std::string& reply) { return writeAll(socket, reply.data(), reply.size()); },
                 handler);
  ::_exit(0);
}

}  // namespace

WorkerPool::WorkerPool(int workers, WorkerLimits limits, Handler handler)
    : workers_(static_cast<std::size_t>(workers > 0 ? workers : 1)),
      limits_(limits),
      handler_(handler) {}

WorkerPool::~WorkerPool() {
  for (Worker& worker : workers_) stop(worker);
}

bool WorkerPool::start(Worker& worker, std::string& failure) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    failure = std::strerror(errno);
    return false;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t caller = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    failure = std::strerror(errno);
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
  worker.inFlight.clear();
  worker.received.clear();
  return true;
}

void WorkerPool::stop(Worker& worker) {
  if (worker.pid < 0) return;
  // An idle worker ends when its socket does; a busy one may never look.
  endOf(worker, !worker.inFlight.empty());
  worker.inFlight.clear();
}

// Ends a worker and, unless it was killed, says why it ended.
std::string WorkerPool::endOf(Worker& worker, bool killed) {
  if (killed) ::kill(worker.pid, SIGKILL);
  ::close(worker.socket);
  int status = 0;
  while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  worker.pid = -1;
  worker.socket = -1;
  worker.received.clear();
  if (killed) return {};
  if (WIFSIGNALED(status)) {
    return std::string("the reader crashed (") + strsignal(WTERMSIG(status)) + ")";
  }
  return "the reader ended unexpectedly";
}

bool WorkerPool::overMemoryLimit(const Worker& worker) const {
  std::ifstream statm("/proc/" + std::to_string(worker.pid) + "/statm");
  unsigned long long total = 0, resident = 0;
  if (!(statm >> total >> resident)) return false;
  return resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) > limits_.memoryBytes;
}

bool WorkerPool::running(const Worker& worker) const { return worker.pid >= 0; }

bool WorkerPool::send(Worker& worker, const std::string& bytes) {
  return writeAll(worker.socket, bytes.data(), bytes.size());
}

std::string WorkerPool::listen(const std::vector<Worker*>& busy, long long waitMs,
                               std::vector<Heard>& heard) {
  std::vector<pollfd> watched;
  for (const Worker* worker : busy) watched.push_back({worker->socket, POLLIN, 0});
  if (::poll(watched.data(), watched.size(), static_cast<int>(waitMs)) < 0) {
    return errno == EINTR ? std::string() : std::strerror(errno);
  }
  for (std::size_t i = 0; i < busy.size(); ++i) {
    if (watched[i].revents == 0) continue;
    heard[i] = receiveMore(busy[i]->socket, busy[i]->received) ? Heard::kMore : Heard::kEnded;
  }
  return {};
}

}  // namespace kestro
