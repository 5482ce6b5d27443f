// Test support that only Linux offers: a child process to run what must not
// touch the test process, and system calls refused as the kernel refuses them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kestro::testing {

// Runs `body` in a child process and returns what it returned, or a line
// saying how the child ended when it did not return. For what must not
// touch this process: refused system calls, another user, process-wide
// limits. The child uses no GoogleTest assertions; the caller checks.
std::string inChildProcess(const std::function<std::string()>& body);

// From now on, system call `number` fails with `error` in this process and
// its children, as the kernel answers it where it is refused (a process
// limit, a file system without locks); root is not exempt. Returns false
// where the kernel does not filter system calls.
bool refuseSystemCall(long number, int error);

// Every attempt to start a process or thread fails with EAGAIN, as under a
// process limit.
bool refuseNewProcesses();

// Runs `work` in a child process whose standard error goes into a pipe,
// and kills it with SIGKILL once its trace holds `startLine` and `killAfter`
// has passed since. The trace is drained all along, so the child never
// blocks on a full pipe while it waits to be killed. Returns whether the
// kill landed before the child ended on its own.
bool killAfterTraceLine(const std::function<void()>& work, const std::string& startLine,
                        std::chrono::microseconds killAfter);

}  // namespace kestro::testing
