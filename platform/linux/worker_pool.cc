#include "platform/worker_pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

constexpr std::uint64_t kLargestMessage = std::uint64_t{1} << 32;

// Messages are a 64-bit length and that many bytes.
void appendMessage(std::string& out, const std::string& body) {
  const auto size = static_cast<std::uint64_t>(body.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += body;
}

enum class Taken { kMessage, kNeedMore, kBroken };

// Takes the first whole message from `buffer`, starting at `offset`.
Taken takeMessage(const std::string& buffer, std::size_t& offset, std::string& message) {
  std::uint64_t size = 0;
  if (buffer.size() - offset < sizeof size) return Taken::kNeedMore;
  std::memcpy(&size, buffer.data() + offset, sizeof size);
  if (size > kLargestMessage) return Taken::kBroken;
  if (buffer.size() - offset - sizeof size < size) return Taken::kNeedMore;
  message.assign(buffer, offset + sizeof size, static_cast<std::size_t>(size));
  offset += sizeof size + static_cast<std::size_t>(size);
  return Taken::kMessage;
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
  std::string received, request, reply;
  std::size_t offset = 0;
  for (;;) {
    Taken taken;
    while ((taken = takeMessage(received, offset, request)) == Taken::kNeedMore) {
      received.erase(0, offset);
      offset = 0;
      if (!receiveMore(socket, received)) ::_exit(0);
    }
    if (taken == Taken::kBroken) ::_exit(0);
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
    reply.clear();
    appendMessage(reply, std::string(1, status) + answer);
    if (!writeAll(socket, reply.data(), reply.size())) break;
  }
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

bool WorkerPool::start(Worker& worker) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return false;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t caller = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;  // for the caller to report
    ::close(sockets[0]);
    ::close(sockets[1]);
    errno = error;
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

std::string WorkerPool::runAll(const std::vector<std::string>& requests, const AnswerSink& sink) {
  // Each worker gets a few requests ahead, so that it never waits for the
  // caller between two files and a round trip carries several answers.
  // Few enough that what is sent always fits in the socket's buffer (a
  // request is a path), so a send never waits on a worker busy answering,
  // and that few wait behind a file that takes the reader long. (4 reads a
  // library as fast as 8; 2 is a quarter slower.)
  constexpr std::size_t kRequestsAhead = 4;
  const std::size_t count = requests.size();
  std::vector<Answer> answers(count);
  std::vector<bool> known(count, false);
  std::size_t next = 0, delivered = 0;
  std::deque<std::size_t> retry;  // sent to a worker that ended before reaching them
  long long lastMemoryCheck = nowMs();
  // A worker that could not be started is not tried again in this run, so
  // that a process limit costs one failed fork per worker, not one per
  // request; the others carry on while any of them runs.
  std::vector<bool> unstartable(workers_.size(), false);
  std::string cannotRun;

  auto settle = [&](std::size_t index, bool ok, std::string text) {
    answers[index].ok = ok;
    (ok ? answers[index].data : answers[index].failure) = std::move(text);
    known[index] = true;
  };
  auto take = [&]() {
    if (retry.empty()) return next++;
    const std::size_t index = retry.front();
    retry.pop_front();
    return index;
  };
  auto waiting = [&]() { return !retry.empty() || next < count; };
  // The worker's oldest request failed for `reason`; the ones behind it
  // were never started and go to another worker.
  auto abandon = [&](Worker& worker, const std::string& reason) {
    const std::size_t failed = worker.inFlight.front();
    worker.inFlight.pop_front();
    retry.insert(retry.begin(), worker.inFlight.begin(), worker.inFlight.end());
    worker.inFlight.clear();
    settle(failed, false, reason);
  };
  auto deliverKnown = [&]() {
    for (; delivered < count && known[delivered]; ++delivered) {
      sink(delivered, answers[delivered]);
      answers[delivered] = Answer();
    }
  };
  // The requests not yet answered cannot be: no file is to blame for that.
  auto giveUp = [&](const std::string& reason) {
    for (Worker& worker : workers_) {
      if (worker.pid >= 0) endOf(worker, true);
      worker.inFlight.clear();
    }
    deliverKnown();
    return reason;
  };
  char timeLimit[32];
  std::snprintf(timeLimit, sizeof timeLimit, "%.1f", limits_.millisecondsPerRequest / 1000.0);

  while (delivered < count) {
    bool anyCanWork = false;
    for (std::size_t w = 0; w < workers_.size(); ++w) {
      Worker& worker = workers_[w];
      if (worker.pid < 0 && !unstartable[w] && waiting() && !start(worker)) {
        unstartable[w] = true;
        cannotRun = std::string("cannot start a reader: ") + std::strerror(errno);
      }
      if (worker.pid < 0) {
        anyCanWork |= !unstartable[w];
        continue;
      }
      anyCanWork = true;
      std::string outgoing;
      while (worker.inFlight.size() < kRequestsAhead && waiting()) {
        if (worker.inFlight.empty()) worker.deadline = nowMs() + limits_.millisecondsPerRequest;
        const std::size_t index = take();
        worker.inFlight.push_back(index);
        appendMessage(outgoing, requests[index]);
      }
      if (!outgoing.empty() && !writeAll(worker.socket, outgoing.data(), outgoing.size())) {
        abandon(worker, endOf(worker, false));
      }
    }
    if (!anyCanWork && waiting()) return giveUp(cannotRun);

    std::vector<pollfd> watched;
    std::vector<Worker*> busy;
    long long wait = kWatchIntervalMs;
    const long long now = nowMs();
    for (Worker& worker : workers_) {
      if (worker.inFlight.empty()) continue;
      watched.push_back({worker.socket, POLLIN, 0});
      busy.push_back(&worker);
      wait = std::max(0LL, std::min(wait, worker.deadline - now));
    }
    if (!watched.empty() && ::poll(watched.data(), watched.size(), static_cast<int>(wait)) < 0 &&
        errno != EINTR) {
      return giveUp(std::string("cannot watch the readers: ") + std::strerror(errno));
    }
    const bool checkMemory = nowMs() - lastMemoryCheck >= kWatchIntervalMs;
    if (checkMemory) lastMemoryCheck = nowMs();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      Worker& worker = *busy[i];
      if (watched[i].revents != 0) {
        if (!receiveMore(worker.socket, worker.received)) {
          abandon(worker, endOf(worker, false));
          continue;
        }
        std::size_t offset = 0;
        std::string message;
        Taken taken = Taken::kNeedMore;
        while (!worker.inFlight.empty() &&
               (taken = takeMessage(worker.received, offset, message)) == Taken::kMessage) {
          if (message.empty()) {
            taken = Taken::kBroken;
            break;
          }
          settle(worker.inFlight.front(), message[0] == 1, message.substr(1));
          worker.inFlight.pop_front();
          worker.deadline = nowMs() + limits_.millisecondsPerRequest;
        }
        worker.received.erase(0, offset);
        if (taken == Taken::kBroken || (worker.inFlight.empty() && !worker.received.empty())) {
          endOf(worker, true);
          if (!worker.inFlight.empty()) abandon(worker, "the reader sent a broken answer");
        }
      } else if (nowMs() > worker.deadline) {
        endOf(worker, true);
        abandon(worker, std::string("reading took longer than ") + timeLimit + " s");
      } else if (checkMemory && overMemoryLimit(worker)) {
        endOf(worker, true);
        abandon(worker, "reading used more than " + std::to_string(limits_.memoryBytes >> 20) + " MiB");
      }
    }
    deliverKnown();
  }
  return {};
}

std::vector<WorkerPool::Answer> WorkerPool::runAll(const std::vector<std::string>& requests,
                                                   std::string* failure) {
  std::vector<Answer> answers(requests.size());
  const std::string cannotRun = runAll(
      requests, [&](std::size_t index, Answer& answer) { answers[index] = std::move(answer); });
  if (failure != nullptr) *failure = cannotRun;
  return answers;
}

}  // namespace kestro
