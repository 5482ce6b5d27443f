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
#include "platform/worker_messages.h"

namespace kestro {

struct WorkerPool::Worker::Channel {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED read{};
  bool reading = false;
  char chunk[1 << 16];
};

namespace {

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
  char chunk[1 << 16];
  answerRequests(
      [&](std::string& received) {
        DWORD read = 0;
        if (!::ReadFile(pipe, chunk, sizeof chunk, &read, nullptr) || read == 0) return false;
        received.append(chunk, read);
        return true;
      },
      [&](const std::string& reply) { return writeAll(pipe, false, reply.data(), reply.size()); }, handler);
  return 0;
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

bool WorkerPool::start(Worker& worker, std::string& failure) {
  static unsigned long long pipeCount = 0;
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\kestro-reader-%lu-%llu",
                static_cast<unsigned long>(::GetCurrentProcessId()), ++pipeCount);
  constexpr DWORD kBufferSize = 1 << 16;
  const HANDLE ours = ::CreateNamedPipeW(
      name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferSize,
      kBufferSize, 0, nullptr);
  if (ours == INVALID_HANDLE_VALUE) {
    failure = systemMessage(::GetLastError());
    return false;
  }
  // The worker's end is the one handle it inherits: nothing else of ours
  // is inheritable, so the caller's files and locks stay the caller's.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE theirs = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                                      OPEN_EXISTING, 0, nullptr);
  if (theirs == INVALID_HANDLE_VALUE) {
    failure = systemMessage(::GetLastError());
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
  if (!created) failure = systemMessage(::GetLastError());
  ::CloseHandle(theirs);
  if (!created) {
    ::CloseHandle(ours);
    return false;
  }
  if (job_ != nullptr && !::AssignProcessToJobObject(job_, started.hProcess)) {
    failure = systemMessage(::GetLastError());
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

bool WorkerPool::running(const Worker& worker) const { return worker.process != nullptr; }

bool WorkerPool::send(Worker& worker, const std::string& bytes) {
  return writeAll(worker.channel->pipe, true, bytes.data(), bytes.size());
}

std::string WorkerPool::listen(const std::vector<Worker*>& busy, long long waitMs,
                               std::vector<Heard>& heard) {
  // One read in progress per busy worker; wait for the first to end.
  std::vector<HANDLE> events;
  for (Worker* worker : busy) {
    Worker::Channel& channel = *worker->channel;
    if (!channel.reading) {
      ::ResetEvent(channel.read.hEvent);
      if (::ReadFile(channel.pipe, channel.chunk, sizeof channel.chunk, nullptr, &channel.read) ||
          ::GetLastError() == ERROR_IO_PENDING) {
        channel.reading = true;
      } else {
        ::SetEvent(channel.read.hEvent);  // the pipe is broken: looked at below
      }
    }
    events.push_back(channel.read.hEvent);
  }
  ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                           static_cast<DWORD>(waitMs));
  for (std::size_t i = 0; i < busy.size(); ++i) {
    Worker::Channel& channel = *busy[i]->channel;
    if (::WaitForSingleObject(channel.read.hEvent, 0) != WAIT_OBJECT_0) continue;
    DWORD read = 0;
    const bool wasReading = channel.reading;
    channel.reading = false;
    if (!wasReading || !::GetOverlappedResult(channel.pipe, &channel.read, &read, FALSE) || read == 0) {
      heard[i] = Heard::kEnded;
      continue;
    }
    busy[i]->received.append(channel.chunk, read);
    heard[i] = Heard::kMore;
  }
  return {};
}

}  // namespace kestro
