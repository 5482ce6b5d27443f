#include "platform/worker_pool.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/windows/reader_role.h"

namespace kestro {

struct WorkerPool::Worker::Channel {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED read{};
  bool reading = false;
  char chunk[1 << 16];
};

namespace {

constexpr int kWatchIntervalMs = 50;
constexpr std::uint64_t kLargestMessage = std::uint64_t{1} << 32;

long long nowMs() { return static_cast<long long>(::GetTickCount64()); }

// Messages are a 64-bit length and that many bytes.
void appendMessage(std::string& out, const std::string& body) {
  const auto size = static_cast<std::uint64_t>(body.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += body;
}

enum class Taken { kMessage, kNeedMore, kBroken };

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

// Writes through a handle opened for overlapped I/O or not, waiting for the
// end of the write.
bool writeAll(HANDLE handle, bool overlapped, const char* next, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (overlapped) {
      OVERLAPPED write{};
      write.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (write.hEvent == nullptr) return false;
      BOOL done = ::WriteFile(handle, next, chunk, nullptr, &write);
      if (!done && ::GetLastError() == ERROR_IO_PENDING) done = TRUE;
      done = done && ::GetOverlappedResult(handle, &write, &written, TRUE);
      ::CloseHandle(write.hEvent);
      if (!done) return false;
    } else if (!::WriteFile(handle, next, chunk, &written, nullptr)) {
      return false;
    }
    if (written == 0) return false;
    next += written;
    size -= written;
  }
  return true;
}

std::string systemMessage(DWORD code) {
  char text[256] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
  std::string described(text, length);
  while (!described.empty() && std::strchr("\r\n .", described.back()) != nullptr) {
    described.pop_back();
  }
  return described.empty() ? "error " + std::to_string(code) : described;
}

std::string exceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case 0xC0000409: return "stack buffer overrun";
    default: break;
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "exception 0x%08lX", static_cast<unsigned long>(code));
  return hex;
}

std::wstring quoted(const std::wstring& argument) {
  // Program paths hold no quotes, so quoting needs no escapes.
  return L"\"" + argument + L"\"";
}

std::wstring programPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The handler travels to the reader as its distance from the program's
// base: the reader is the same program, so the same function sits there.
std::uintptr_t programBase() { return reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)); }

// A reader that crashes ends at once, with the exception's code as its exit
// code, which the pool reports: no error report, and no debugger started
// (wine starts one for an unhandled exception).
LONG WINAPI endWithTheException(EXCEPTION_POINTERS* exception) {
  ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool isReaderRole(int argc, char** argv) {
  return argc == 4 && std::strcmp(argv[1], kReaderRoleArgument) == 0;
}

int serveAsReader(int, char** argv) {
  // A crash ends the reader at once and silently: no dialog, no report.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(endWithTheException);
  const auto handler = reinterpret_cast<WorkerPool::Handler>(
      programBase() + static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
  const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[3], nullptr, 16)));
  std::string received, request, reply;
  std::size_t offset = 0;
  char chunk[1 << 16];
  for (;;) {
    Taken taken;
    while ((taken = takeMessage(received, offset, request)) == Taken::kNeedMore) {
      received.erase(0, offset);
      offset = 0;
      DWORD read = 0;
      if (!::ReadFile(pipe, chunk, sizeof chunk, &read, nullptr) || read == 0) return 0;
      received.append(chunk, read);
    }
    if (taken == Taken::kBroken) return 0;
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
    if (!writeAll(pipe, false, reply.data(), reply.size())) return 0;
  }
}

WorkerPool::WorkerPool(int workers, WorkerLimits limits, Handler handler)
    : workers_(static_cast<std::size_t>(workers > 0 ? workers : 1)),
      limits_(limits),
      handler_(handler) {
  // Every worker runs in this job: closing it (also when this process
  // ends, however it ends) ends them all, and it caps each one's memory.
  job_ = ::CreateJobObjectW(nullptr, nullptr);
  if (job_ != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                             JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                             JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limit.ProcessMemoryLimit = limits_.memoryBytes;
    ::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limit, sizeof limit);
  }
}

WorkerPool::~WorkerPool() {
  for (Worker& worker : workers_) stop(worker);
  if (job_ != nullptr) ::CloseHandle(job_);
}

bool WorkerPool::start(Worker& worker) {
  static unsigned long long pipeCount = 0;
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\kestro-reader-%lu-%llu",
                static_cast<unsigned long>(::GetCurrentProcessId()), ++pipeCount);
  constexpr DWORD kBufferSize = 1 << 16;
  const HANDLE ours = ::CreateNamedPipeW(
      name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferSize,
      kBufferSize, 0, nullptr);
  if (ours == INVALID_HANDLE_VALUE) return false;
  // The worker's end is the one handle it inherits: nothing else of ours
  // is inheritable, so the caller's files and locks stay the caller's.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE theirs = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                                      OPEN_EXISTING, 0, nullptr);
  if (theirs == INVALID_HANDLE_VALUE) {
    ::CloseHandle(ours);
    return false;
  }
  const std::wstring program = programPath();
  wchar_t arguments[80];
  std::swprintf(arguments, sizeof arguments / sizeof arguments[0], L" %hs %llx %llx",
                kReaderRoleArgument,
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handler_) - programBase()),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(theirs)));
  std::wstring commandLine = quoted(program) + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::fflush(nullptr);
  // Suspended until it is in the job, so it never runs without the limits.
  const BOOL created = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
  ::CloseHandle(theirs);
  if (!created) {
    ::CloseHandle(ours);
    return false;
  }
  if (job_ != nullptr && !::AssignProcessToJobObject(job_, started.hProcess)) {
    ::TerminateProcess(started.hProcess, 1);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    ::CloseHandle(ours);
    return false;
  }
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  auto* channel = new Worker::Channel;
  channel->pipe = ours;
  channel->read.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  worker.process = started.hProcess;
  worker.channel = channel;
  worker.inFlight.clear();
  worker.received.clear();
  return true;
}

void WorkerPool::stop(Worker& worker) {
  if (worker.process == nullptr) return;
  endOf(worker, !worker.inFlight.empty());
  worker.inFlight.clear();
}

std::string WorkerPool::endOf(Worker& worker, bool killed) {
  const HANDLE process = worker.process;
  if (killed) ::TerminateProcess(process, 1);
  Worker::Channel* channel = worker.channel;
  if (channel->reading) {
    ::CancelIo(channel->pipe);
    DWORD ignored = 0;
    ::GetOverlappedResult(channel->pipe, &channel->read, &ignored, TRUE);
  }
  ::CloseHandle(channel->pipe);
  if (channel->read.hEvent != nullptr) ::CloseHandle(channel->read.hEvent);
  delete channel;
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  worker.process = nullptr;
  worker.channel = nullptr;
  worker.received.clear();
  if (killed) return {};
  if (code >= 0xC0000000u) return "the reader crashed (" + exceptionName(code) + ")";
  return "the reader ended unexpectedly (exit code " + std::to_string(code) + ")";
}

bool WorkerPool::overMemoryLimit(const Worker& worker) const {
  // The job refuses memory beyond the limit where job limits are kept;
  // this catches a reader where they are not.
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(worker.process, &counters, sizeof counters)) return false;
  return counters.PagefileUsage > limits_.memoryBytes;
}

std::string WorkerPool::runAll(const std::vector<std::string>& requests, const AnswerSink& sink) {
  // As many requests ahead per worker as on Linux, for the same reasons;
  // they always fit in the pipe's buffer, so a write never waits on a busy
  // worker.
  constexpr std::size_t kRequestsAhead = 4;
  const std::size_t count = requests.size();
  std::vector<Answer> answers(count);
  std::vector<bool> known(count, false);
  std::size_t next = 0, delivered = 0;
  std::deque<std::size_t> retry;
  long long lastMemoryCheck = nowMs();
  // A worker that could not be started is not tried again in this run, so
  // that a process limit costs one failed start per worker, not one per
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
      if (worker.process != nullptr) endOf(worker, true);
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
      if (worker.process == nullptr && !unstartable[w] && waiting() && !start(worker)) {
        unstartable[w] = true;
        cannotRun = "cannot start a reader: " + systemMessage(::GetLastError());
      }
      if (worker.process == nullptr) {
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
      if (!outgoing.empty() &&
          !writeAll(worker.channel->pipe, true, outgoing.data(), outgoing.size())) {
        abandon(worker, endOf(worker, false));
      }
    }
    if (!anyCanWork && waiting()) return giveUp(cannotRun);

    // One read in progress per busy worker; wait for the first to end.
    std::vector<HANDLE> events;
    std::vector<Worker*> busy;
    long long wait = kWatchIntervalMs;
    const long long now = nowMs();
    for (Worker& worker : workers_) {
      if (worker.inFlight.empty()) continue;
      Worker::Channel& channel = *worker.channel;
      if (!channel.reading) {
        ::ResetEvent(channel.read.hEvent);
        if (::ReadFile(channel.pipe, channel.chunk, sizeof channel.chunk, nullptr, &channel.read) ||
            ::GetLastError() == ERROR_IO_PENDING) {
          channel.reading = true;
        } else {
          ::SetEvent(channel.read.hEvent);  // the pipe is broken: look at it below
        }
      }
      events.push_back(channel.read.hEvent);
      busy.push_back(&worker);
      wait = std::max(0LL, std::min(wait, worker.deadline - now));
    }
    if (!events.empty()) {
      ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                               static_cast<DWORD>(wait));
    }
    const bool checkMemory = nowMs() - lastMemoryCheck >= kWatchIntervalMs;
    if (checkMemory) lastMemoryCheck = nowMs();
    for (Worker* busyWorker : busy) {
      Worker& worker = *busyWorker;
      Worker::Channel& channel = *worker.channel;
      if (::WaitForSingleObject(channel.read.hEvent, 0) == WAIT_OBJECT_0) {
        DWORD read = 0;
        const bool wasReading = channel.reading;
        channel.reading = false;
        if (!wasReading || !::GetOverlappedResult(channel.pipe, &channel.read, &read, FALSE) ||
            read == 0) {
          abandon(worker, endOf(worker, false));
          continue;
        }
        worker.received.append(channel.chunk, read);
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
