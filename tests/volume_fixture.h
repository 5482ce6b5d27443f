// Shared by the tests that mount the real program through the kernel: start
// it, wait for the volume, list folders the way any other program would, and
// always leave nothing mounted or running behind.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace kestro::testing {

using VolumeClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kMountDeadline{10};
inline constexpr std::chrono::seconds kExitDeadline{10};
// Only there so a volume that stops answering fails the test instead of
// blocking it until the test runner gives up and leaves the mount behind.
inline constexpr std::chrono::seconds kHangGuard{60};

// The last lines a program that ended normally writes.
extern const char* const kDestructorLines;

// Why the mounting tests cannot run here, or empty when they can.
std::string fuseUnavailableReason();

std::string readWholeFile(const std::string& path);
bool endsWith(const std::string& text, const std::string& tail);
bool isMountPoint(const std::string& path);

struct ExitStatus {
  bool finished = false;  // false: it overran the deadline and was killed
  int status = 0;         // as waitpid reports it

  bool exitedWith(int code) const;
  std::string describe() const;
};

// Reaps `pid`, killing it if it is still running at the deadline, so that no
// test can hang on a program that never exits.
ExitStatus waitForExit(pid_t pid, VolumeClock::duration deadline);

// Starts `arguments[0]` with the working directory and environment of this
// process, standard input empty and the two outputs going to files.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& stdoutPath,
            const std::string& stderrPath);

ExitStatus runFusermount(const std::vector<std::string>& arguments, const std::string& logPath);

// How long a volume that another process is looking into is asked again
// to unmount before it is detached lazily.
inline constexpr std::chrono::seconds kBusyUnmountWindow{10};

// Unmounts the volume at `mountPoint` as a person would, with fusermount3
// -u. Another process on the machine may be looking into the volume just
// then (a desktop indexer, a backup walking /tmp), and the kernel refuses
// with EBUSY while it holds a folder open: that is asked again for
// kBusyUnmountWindow, then the volume is detached lazily (-u -z), to go
// once that process lets go, so nothing stays mounted. Returns how the
// last fusermount3 ended; its output is in `logPath`.
ExitStatus unmountVolume(const std::string& mountPoint, const std::string& logPath);

// What a command-line tool did: how it ended and what it wrote.
struct ToolRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// The full path of the installed tool `name`, or empty when it is missing.
std::string toolPath(const std::string& name);

// Runs a tool (`arguments[0]` by name) to its end, its outputs kept in files
// below `scratchFolder`.
ToolRun runTool(const std::vector<std::string>& arguments, const std::string& scratchFolder);

struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
  bool operator==(const Entry& other) const { return name == other.name && type == other.type; }
};

struct Listing {
  int error = 0;  // errno of opendir or readdir, 0 when the whole folder was read
  std::vector<Entry> entries;
  bool operator==(const Listing& other) const {
    return error == other.error && entries == other.entries;
  }
};

std::string describe(const Listing& listing);

// Everything readdir gives, in its order, leaving out "." and "..".
Listing listFolder(const std::string& path);

// A file as the volume lists it without --playable: the listing leaves its
// kind to stat, which calls it a folder.
inline Entry listedFile(const std::string& name) { return {name, DT_UNKNOWN}; }
inline Entry file(const std::string& name) { return {name, DT_REG}; }
inline Entry folder(const std::string& name) { return {name, DT_DIR}; }

class VolumeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { stopProgram(); }

  std::string drives() const { return workspace_.root() + "/drives"; }
  std::string mountPoint() const { return drives() + "/m:"; }
  std::string volumePath(const std::string& path) const { return mountPoint() + path; }
  std::string programStdout() const { return readWholeFile(stdoutPath_); }
  std::string programStderr() const { return readWholeFile(stderrPath_); }

  // How long a program may run before it is killed; applies from the next
  // start.
  void setHangGuard(VolumeClock::duration limit) { hangGuard_ = limit; }

  // Starts the program; it must not be running already.
  void startProgram(const std::vector<std::string>& arguments);

  // Starts the program and waits until the kernel shows the volume mounted.
  void mount(const std::vector<std::string>& arguments = {"c:\\music", "m"});

  pid_t child() const { return child_; }

  // Waits for a program that should end on its own.
  ExitStatus waitForProgram();

  // Leaves nothing behind whatever state a test stopped in: the volume is
  // detached first so that no later look at the folder can block on it.
  void stopProgram();

  TempWorkspace workspace_;

 private:
  void startHangGuard();
  void stopHangGuard();

  pid_t child_ = -1;
  int runs_ = 0;
  std::string stdoutPath_;
  std::string stderrPath_;
  VolumeClock::duration hangGuard_ = kHangGuard;
  std::thread guard_;
  std::mutex guardMutex_;
  std::condition_variable guardWake_;
  bool guardStop_ = false;
};

}  // namespace kestro::testing
