// Fixtures for tests that need a working directory with a drive map and a
// music folder: each test gets a fresh temp folder, made the working
// directory, with KESTRO_DRIVES pointing at its "drives" folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "testing/id3_writer.h"

namespace kestro::testing {

class TempWorkspace {
 public:
  TempWorkspace();
  ~TempWorkspace();
  TempWorkspace(const TempWorkspace&) = delete;
  TempWorkspace& operator=(const TempWorkspace&) = delete;

  const std::string& root() const { return root_; }
  // Host path of the music folder "c:\test\".
  std::string musicFolder() const { return root_ + "/drives/c:/test"; }
  // Writes a file below the music folder.
  void addMusicFile(const std::string& relativePath, const Bytes& bytes) const;

 private:
  std::string root_;
  std::string previousDirectory_;
};

// Runs `body` with standard error captured; returns what it wrote.
std::string captureStandardError(const std::function<void()>& body);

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

// Rows of an SQL query on "files.db" in the working directory, each row's
// columns joined with "|" (null as "NULL").
std::vector<std::string> queryRows(const std::string& sql);

}  // namespace kestro::testing
