/*
 * Starts the tested program as a child process, recognises its volume in the kernel's mount table,
 * and takes both down again within time limits. Every child starts through spawn, with its output
 * in files that are read back later, and waitForExit reaps it or kills it at a deadline. The
 * fixture builds on these helpers: mount starts the program and polls for the volume, and
 * stopProgram detaches and ends whatever is left. Alongside a started program runs a guard thread
 * that shares guardStop_ with the test thread under guardMutex_.
 */
#include "tests/volume_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kestro::testing {

using namespace std::chrono_literals;

// Tests compare this with the very end of stderr through endsWith, so the order of the lines and
// the final newline both count.
const char* const kDestructorLines =
    "->  DatabaseWrapper::~DatabaseWrapper()\n"
    "<-  DatabaseWrapper::~DatabaseWrapper()\n";

std::string fuseUnavailableReason() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return std::string("/dev/fuse is not usable: ") + std::strerror(errno);
  }
  if (::access("/usr/bin/fusermount3", X_OK) != 0 && ::access("/bin/fusermount3", X_OK) != 0) {
    return "fusermount3 is not installed";
  }
  return {};
}

// A file that cannot be opened reads as empty text, with no error reported.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool endsWith(const std::string& text, const std::string& tail) {
  // The size test must come first, as the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

namespace {

// Mount points in /proc/self/mountinfo escape space, tab, newline and
// backslash as three octal digits.
std::string decodeMountInfoPath(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash. In "a\040b" the backslash is at 1, and 1 + 3 < 6
    // holds, so "040" is read as octal 32, a space.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        path += static_cast<char>(std::stoi(digits, nullptr, 8));
        // Skips the digits only; the loop's own increment steps past the backslash.
        i += 3;
        continue;
      }
    }
    path += field[i];
  }
  return path;
}

}  // namespace

// Compares the exact text, so a trailing slash in `path` prevents a match. Reading the kernel's
// table avoids touching the volume itself, which might not answer.
bool isMountPoint(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    fields >> id >> parent >> device >> root >> mountPoint;
    if (decodeMountInfoPath(mountPoint) == path) return true;
  }
  return false;
}

bool ExitStatus::exitedWith(int code) const {
  // `finished` has to be checked first: the default status 0 would otherwise decode as a normal
  // exit with code 0.
  return finished && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string ExitStatus::describe() const {
  if (!finished) return "still running at the deadline (killed)";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "stopped";
}

ExitStatus waitForExit(pid_t pid, VolumeClock::duration deadline) {
  ExitStatus result;
  const auto giveUp = VolumeClock::now() + deadline;
  while (true) {
    int status = 0;
    // waitpid has no timeout of its own, so it is polled without blocking; 0 means the child is
    // still running.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.finished = true;
      result.status = status;
      return result;
    }
    if (done < 0 && errno != EINTR) return result;
    if (VolumeClock::now() >= giveUp) break;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait ends and leaves no zombie. The status is
  // dropped and `finished` stays false, which marks the overrun.
  int ignored = 0;
  while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Returns the child's pid, which the caller must reap, or -1 on failure. `arguments[0]` must be a
// path, because posix_spawn does not search PATH.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& stdoutPath,
            const std::string& stderrPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A test runner may start us with signals ignored or blocked; the program
  // must see them as a shell would deliver them, or the signal tests lie.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags posix_spawn ignores the two signal sets stored above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // The pointers refer to the strings in `arguments`, which outlive the call.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failure = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failure == 0 ? pid : -1;
}

ExitStatus runFusermount(const std::vector<std::string>& arguments, const std::string& logPath) {
  std::vector<std::string> command{"/usr/bin/fusermount3"};
  if (::access(command[0].c_str(), X_OK) != 0) command[0] = "/bin/fusermount3";
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t pid = spawn(command, logPath, logPath);
  // -1 must not reach waitForExit, where waitpid would take it for any child and kill for every
  // process it may signal.
  if (pid < 0) return {};
  return waitForExit(pid, kExitDeadline);
}

ExitStatus unmountVolume(const std::string& mountPoint, const std::string& logPath) {
  const auto giveUp = VolumeClock::now() + kBusyUnmountWindow;
  while (true) {
    const ExitStatus unmount = runFusermount({"-u", mountPoint}, logPath);
    if (unmount.exitedWith(0)) return unmount;
    // The cause is recognised by the error text in the log, which each attempt truncates first.
    // Any other failure is returned at once, since asking again is meant for a busy volume only.
    if (readWholeFile(logPath).find(std::strerror(EBUSY)) == std::string::npos) return unmount;
    if (VolumeClock::now() >= giveUp) break;
    std::this_thread::sleep_for(50ms);
  }
  return runFusermount({"-u", "-z", mountPoint}, logPath);
}

std::string toolPath(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

ToolRun runTool(const std::vector<std::string>& arguments, const std::string& scratchFolder) {
  ToolRun run;
  std::vector<std::string> command = arguments;
  command[0] = toolPath(arguments[0]);
  // The early returns leave `status` unfinished, so exitedWith is false for every code.
  if (command[0].empty()) {
    run.err = arguments[0] + " is not installed";
    return run;
  }
  const std::string out = scratchFolder + "/tool-out.txt";
  const std::string err = scratchFolder + "/tool-err.txt";
  const pid_t pid = spawn(command, out, err);
  if (pid < 0) {
    run.err = "cannot start " + command[0];
    return run;
  }
  run.status = waitForExit(pid, kHangGuard);
  // Read only after the tool has been reaped, so that its output is complete.
  run.out = readWholeFile(out);
  run.err = readWholeFile(err);
  return run;
}

std::string describe(const Listing& listing) {
  if (listing.error != 0) return std::string("<") + std::strerror(listing.error) + ">";
  std::string text = "[";
  for (const auto& entry : listing.entries) {
    if (text.size() > 1) text += ", ";
    text += entry.name;
    // A folder gets a slash, a regular file nothing and any other type a question mark, as in
    // "[a/, b.mp3, c?]".
    text += entry.type == DT_DIR ? "/" : entry.type == DT_REG ? "" : "?";
  }
  return text + "]";
}

Listing listFolder(const std::string& path) {
  Listing listing;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    listing.error = errno;
    return listing;
  }
  while (true) {
    // A listing cut short by an error must not pass for a complete one.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    // readdir returns null both at the end and on failure; only errno, still 0 at the end, tells
    // them apart.
    if (entry == nullptr) {
      listing.error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.push_back({name, entry->d_type});
  }
  ::closedir(folder);
  // Entries read before an error are dropped, so two failed listings compare equal whenever their
  // errors do.
  if (listing.error != 0) listing.entries.clear();
  return listing;
}

void VolumeFixture::SetUp() {
  const std::string reason = fuseUnavailableReason();
  if (!reason.empty()) GTEST_SKIP() << "cannot mount a FUSE volume: " << reason;
}

void VolumeFixture::startProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{KESTRO_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // Numbering the files keeps the output of earlier runs when one test starts the program several
  // times.
  ++runs_;
  stdoutPath_ = workspace_.root() + "/stdout-" + std::to_string(runs_) + ".txt";
  stderrPath_ = workspace_.root() + "/stderr-" + std::to_string(runs_) + ".txt";
  child_ = spawn(command, stdoutPath_, stderrPath_);
  // Returns before the guard starts, so the guard never holds -1 as the pid to kill.
  ASSERT_GT(child_, 0) << "cannot start " << KESTRO_BINARY;
  startHangGuard();
}

void VolumeFixture::mount(const std::vector<std::string>& arguments) {
  ASSERT_NO_FATAL_FAILURE(startProgram(arguments));
  const auto giveUp = VolumeClock::now() + kMountDeadline;
  while (!isMountPoint(mountPoint())) {
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) == child_) {
      // waitpid has already reaped the child, so its pid may be reused and must not be signalled
      // later.
      child_ = -1;
      FAIL() << "the program ended before mounting (" << ExitStatus{true, status}.describe()
             << "); stderr:\n"
             << programStderr();
    }
    if (VolumeClock::now() >= giveUp) {
      // Ends the program before its stderr is read for the message.
      stopProgram();
      FAIL() << "no volume at " << mountPoint() << " after " << kMountDeadline.count()
             << " s; stderr:\n"
             << programStderr();
    }
    std::this_thread::sleep_for(20ms);
  }
}

ExitStatus VolumeFixture::waitForProgram() {
  const ExitStatus status = waitForExit(child_, kExitDeadline);
  child_ = -1;
  stopHangGuard();
  return status;
}

void VolumeFixture::stopProgram() {
  if (isMountPoint(mountPoint())) {
    runFusermount({"-u", "-z", mountPoint()}, workspace_.root() + "/fusermount-cleanup.txt");
  }
  if (child_ > 0) {
    ::kill(child_, SIGTERM);
    waitForExit(child_, kExitDeadline);
    child_ = -1;
  }
  // Needed even without a child, because mount can clear child_ while the guard thread still runs,
  // and destroying a joinable std::thread terminates the process.
  stopHangGuard();
}

// Killing the program aborts the FUSE connection, so every call still waiting
// on the volume returns ENOTCONN and the test fails rather than hangs.
void VolumeFixture::startHangGuard() {
  // Assigning to a std::thread that is still joinable would terminate the process, so the previous
  // guard is joined first.
  stopHangGuard();
  guardStop_ = false;
  // The thread gets copies, because the test thread may change child_ and hangGuard_ while it
  // waits.
  const pid_t guarded = child_;
  const VolumeClock::duration limit = hangGuard_;
  guard_ = std::thread([this, guarded, limit] {
    std::unique_lock<std::mutex> lock(guardMutex_);
    // wait_for returns the predicate's value, so a spurious wake-up does not kill; false means the
    // limit passed without a stop.
    if (!guardWake_.wait_for(lock, limit, [this] { return guardStop_; })) {
      ::kill(guarded, SIGKILL);
    }
  });
}

void VolumeFixture::stopHangGuard() {
  if (!guard_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the wake-up from being lost between the guard's check
    // and its wait. The lock must be released before join, as the guard needs it to return from
    // waiting.
    std::lock_guard<std::mutex> lock(guardMutex_);
    guardStop_ = true;
  }
  guardWake_.notify_all();
  guard_.join();
}

}  // namespace kestro::testing
