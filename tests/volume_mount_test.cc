// Mounts the real program through the kernel and looks at the volume the way
// any other program would: opendir/readdir, stat, and attempts to change it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"
#include "testing/id3_writer.h"

extern char** environ;

namespace kestro::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kMountDeadline = 10s;
constexpr auto kExitDeadline = 10s;
// Only there so a volume that stops answering fails the test instead of
// blocking it until the test runner gives up and leaves the mount behind.
constexpr auto kHangGuard = 60s;

const char* const kDestructorLines =
    "->  DatabaseWrapper::~DatabaseWrapper()\n"
    "<-  DatabaseWrapper::~DatabaseWrapper()\n";

// Why the mounting tests cannot run here, or empty when they can.
std::string fuseUnavailableReason() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return std::string("/dev/fuse is not usable: ") + std::strerror(errno);
  }
  if (::access("/usr/bin/fusermount3", X_OK) != 0 && ::access("/bin/fusermount3", X_OK) != 0) {
    return "fusermount3 is not installed";
  }
  return {};
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Mount points in /proc/self/mountinfo escape space, tab, newline and
// backslash as three octal digits.
std::string decodeMountInfoPath(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        path += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    path += field[i];
  }
  return path;
}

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

struct ExitStatus {
  bool finished = false;  // false: it overran the deadline and was killed
  int status = 0;         // as waitpid reports it

  bool exitedWith(int code) const {
    return finished && WIFEXITED(status) && WEXITSTATUS(status) == code;
  }
  std::string describe() const {
    if (!finished) return "still running at the deadline (killed)";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "stopped";
  }
};

// Reaps `pid`, killing it if it is still running at the deadline, so that no
// test can hang on a program that never exits.
ExitStatus waitForExit(pid_t pid, Clock::duration deadline) {
  ExitStatus result;
  const auto giveUp = Clock::now() + deadline;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.finished = true;
      result.status = status;
      return result;
    }
    if (done < 0 && errno != EINTR) return result;
    if (Clock::now() >= giveUp) break;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  int ignored = 0;
  while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Starts `program` with the working directory and environment of this
// process, standard input empty and the two outputs going to files.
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
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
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
  if (pid < 0) return {};
  return waitForExit(pid, kExitDeadline);
}

struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
  bool operator==(const Entry& other) const { return name == other.name && type == other.type; }
};

struct Listing {
  int error = 0;  // errno of opendir, 0 when it opened
  std::vector<Entry> entries;
  bool operator==(const Listing& other) const {
    return error == other.error && entries == other.entries;
  }
};

std::string describe(const Listing& listing) {
  if (listing.error != 0) return std::string("<") + std::strerror(listing.error) + ">";
  std::string text = "[";
  for (const auto& entry : listing.entries) {
    if (text.size() > 1) text += ", ";
    text += entry.name;
    text += entry.type == DT_DIR ? "/" : entry.type == DT_REG ? "" : "?";
  }
  return text + "]";
}

// Everything readdir gives, in its order, leaving out "." and "..".
Listing listFolder(const std::string& path) {
  Listing listing;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    listing.error = errno;
    return listing;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.push_back({name, entry->d_type});
  }
  ::closedir(folder);
  return listing;
}

Entry file(const std::string& name) { return {name, DT_REG}; }
Entry folder(const std::string& name) { return {name, DT_DIR}; }

class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = fuseUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << "cannot mount a FUSE volume: " << reason;
  }

  void TearDown() override { stopProgram(); }

  std::string drives() const { return workspace_.root() + "/drives"; }
  std::string mountPoint() const { return drives() + "/m:"; }
  std::string volumePath(const std::string& path) const { return mountPoint() + path; }
  std::string programStdout() const { return readWholeFile(stdoutPath_); }
  std::string programStderr() const { return readWholeFile(stderrPath_); }

  void addCatalogue() {
    workspace_.addMusicFile("a.mp3", concat({Id3v2Writer(3)
                                                 .text("TIT2", "Song A")
                                                 .text("TPE1", "Foo")
                                                 .text("TCON", "Rock")
                                                 .bytes(),
                                             mpegAudio()}));
    workspace_.addMusicFile(
        "b.mp3",
        concat({Id3v2Writer(4).text("TIT2", "Song B").text("TALB", "X").bytes(), mpegAudio()}));
    workspace_.addMusicFile("c.txt", Bytes{'n', 'o', ' ', 't', 'a', 'g', 's', '\n'});
  }

  // Starts the program; it must not be running already.
  void startProgram(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{KESTRO_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ++runs_;
    stdoutPath_ = workspace_.root() + "/stdout-" + std::to_string(runs_) + ".txt";
    stderrPath_ = workspace_.root() + "/stderr-" + std::to_string(runs_) + ".txt";
    child_ = spawn(command, stdoutPath_, stderrPath_);
    ASSERT_GT(child_, 0) << "cannot start " << KESTRO_BINARY;
    startHangGuard();
  }

  // Starts the program and waits until the kernel shows the volume mounted.
  void mount(const std::vector<std::string>& arguments = {"c:\\music", "m"}) {
    ASSERT_NO_FATAL_FAILURE(startProgram(arguments));
    const auto giveUp = Clock::now() + kMountDeadline;
    while (!isMountPoint(mountPoint())) {
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        FAIL() << "the program ended before mounting ("
               << ExitStatus{true, status}.describe() << "); stderr:\n" << programStderr();
      }
      if (Clock::now() >= giveUp) {
        stopProgram();
        FAIL() << "no volume at " << mountPoint() << " after " << kMountDeadline.count()
               << " s; stderr:\n" << programStderr();
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  pid_t child() const { return child_; }

  // Waits for a program that should end on its own.
  ExitStatus waitForProgram() {
    const ExitStatus status = waitForExit(child_, kExitDeadline);
    child_ = -1;
    stopHangGuard();
    return status;
  }

  // Leaves nothing behind whatever state a test stopped in: the volume is
  // detached first so that no later look at the folder can block on it.
  void stopProgram() {
    if (isMountPoint(mountPoint())) {
      runFusermount({"-u", "-z", mountPoint()}, workspace_.root() + "/fusermount-cleanup.txt");
    }
    if (child_ > 0) {
      ::kill(child_, SIGTERM);
      waitForExit(child_, kExitDeadline);
      child_ = -1;
    }
    stopHangGuard();
  }

  TempWorkspace workspace_;

 private:
  // Killing the program aborts the FUSE connection, so every call still
  // waiting on the volume returns ENOTCONN and the test fails rather than
  // hangs.
  void startHangGuard() {
    stopHangGuard();
    guardStop_ = false;
    const pid_t guarded = child_;
    guard_ = std::thread([this, guarded] {
      std::unique_lock<std::mutex> lock(guardMutex_);
      if (!guardWake_.wait_for(lock, kHangGuard, [this] { return guardStop_; })) {
        ::kill(guarded, SIGKILL);
      }
    });
  }

  void stopHangGuard() {
    if (!guard_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(guardMutex_);
      guardStop_ = true;
    }
    guardWake_.notify_all();
    guard_.join();
  }

  pid_t child_ = -1;
  int runs_ = 0;
  std::string stdoutPath_;
  std::string stderrPath_;
  std::thread guard_;
  std::mutex guardMutex_;
  std::condition_variable guardWake_;
  bool guardStop_ = false;
};

TEST_F(VolumeTest, ListingsFollowTheTagsInThePath) {
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount());
  struct Case {
    std::string path;
    std::vector<Entry> expected;
  };
  const std::vector<Case> cases = {
      {"",
       {file("a.mp3"), file("b.mp3"), file("c.txt"), folder("album"), folder("artist"),
        folder("genre"), folder("title")}},
      {"/artist", {file("a.mp3"), folder("genre"), folder("title")}},
      {"/artist=Foo", {file("a.mp3"), folder("genre"), folder("title")}},
      {"/artist=Foo/genre", {file("a.mp3"), folder("title")}},
      {"/genre=Rock/title", {file("a.mp3"), folder("artist")}},
      // A value with a space must reach the query whole.
      {"/title=Song B", {file("b.mp3"), folder("album")}},
      {"/title", {file("a.mp3"), file("b.mp3"), folder("album"), folder("artist"), folder("genre")}},
      {"/title/album", {file("b.mp3")}},
      {"/album/artist", {}},
      // Values match exactly, not ignoring case or as a prefix.
      {"/artist=foo", {}},
      {"/artist=Fo", {}},
      {"/artist=Foo/album", {}},
      {"/nosuchtag", {}},
      // An empty value asks only that the tag be there.
      {"/artist=", {file("a.mp3"), folder("genre"), folder("title")}},
      // The tag name matches whatever its case, but only its exact spelling
      // is left out of the folders.
      {"/Artist", {file("a.mp3"), folder("artist"), folder("genre"), folder("title")}},
  };
  for (const auto& testCase : cases) {
    const Listing actual = listFolder(volumePath(testCase.path));
    const Listing expected{0, testCase.expected};
    EXPECT_EQ(actual, expected) << "path \"" << testCase.path << "\": got " << describe(actual)
                                << ", want " << describe(expected);
  }
}

TEST_F(VolumeTest, EveryPathStatsAsAReadOnlyFolder) {
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount());
  for (const std::string path :
       {"", "/a.mp3", "/artist=Foo/a.mp3", "/artist", "/nosuch", "/artist=Nobody/x.mp3"}) {
    struct stat status {};
    ASSERT_EQ(::stat(volumePath(path).c_str(), &status), 0)
        << "path \"" << path << "\": " << std::strerror(errno);
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << "path \"" << path << "\" mode " << std::oct
                                         << status.st_mode;
    EXPECT_EQ(status.st_mode & 07777, 0555u)
        << "path \"" << path << "\" mode " << std::oct << status.st_mode;
  }
  // Each look-up reaches the program with the Windows form of the path.
  const std::string trace = programStderr();
  EXPECT_NE(trace.find("GetFileInformation(\\artist=Foo\\a.mp3)\n"), std::string::npos) << trace;
}

TEST_F(VolumeTest, ChangesAreRefusedAndTheMusicIsLeftAlone) {
  addCatalogue();
  const std::string musicBefore = readWholeFile(workspace_.musicFolder() + "/a.mp3");
  ASSERT_NO_FATAL_FAILURE(mount());
  const Listing rootBefore = listFolder(volumePath(""));
  ASSERT_EQ(rootBefore.error, 0);

  struct Case {
    std::string what;
    std::function<int()> attempt;
    std::vector<int> acceptedErrors;
  };
  const auto openFor = [this](const std::string& path, int flags) {
    return [this, path, flags] {
      const int descriptor = ::open(volumePath(path).c_str(), flags, 0644);
      if (descriptor < 0) return -1;
      // Opening alone proves nothing; the write is what must not land.
      const ssize_t written = ::write(descriptor, "x", 1);
      ::close(descriptor);
      return written == 1 ? 0 : -1;
    };
  };
  const std::vector<Case> cases = {
      {"mkdir new folder", [this] { return ::mkdir(volumePath("/newfolder").c_str(), 0755); },
       {EROFS, EEXIST}},
      {"mkdir in a tag folder",
       [this] { return ::mkdir(volumePath("/artist/new").c_str(), 0755); }, {EROFS, EEXIST}},
      {"create file", openFor("/new.mp3", O_CREAT | O_WRONLY | O_TRUNC), {EROFS, EISDIR}},
      {"create file exclusively", openFor("/new.mp3", O_CREAT | O_EXCL | O_WRONLY),
       {EROFS, EEXIST}},
      {"write listed file", openFor("/a.mp3", O_WRONLY), {EROFS, EISDIR, EACCES, EPERM}},
      {"append to listed file", openFor("/artist=Foo/a.mp3", O_RDWR | O_APPEND),
       {EROFS, EISDIR, EACCES, EPERM}},
      {"unlink listed file", [this] { return ::unlink(volumePath("/a.mp3").c_str()); },
       {EROFS, EISDIR, EPERM, EACCES}},
      {"rmdir tag folder", [this] { return ::rmdir(volumePath("/artist").c_str()); },
       {EROFS, EPERM, EACCES, ENOTEMPTY, EBUSY}},
      {"rename listed file",
       [this] { return ::rename(volumePath("/a.mp3").c_str(), volumePath("/z.mp3").c_str()); },
       {EROFS, EPERM, EACCES}},
      {"rename tag folder",
       [this] { return ::rename(volumePath("/artist").c_str(), volumePath("/singer").c_str()); },
       {EROFS, EPERM, EACCES}},
      {"chmod listed file", [this] { return ::chmod(volumePath("/a.mp3").c_str(), 0777); },
       {EROFS, EPERM, EACCES}},
      {"symlink", [this] { return ::symlink("a.mp3", volumePath("/link").c_str()); },
       {EROFS, EEXIST, EPERM, EACCES}},
  };
  for (const auto& testCase : cases) {
    errno = 0;
    const int result = testCase.attempt();
    const int error = errno;
    EXPECT_EQ(result, -1) << testCase.what << " succeeded";
    if (result == -1) {
      bool accepted = false;
      for (int allowed : testCase.acceptedErrors) accepted = accepted || error == allowed;
      EXPECT_TRUE(accepted) << testCase.what << " failed with unexpected errno " << error << " ("
                            << std::strerror(error) << ")";
    }
  }
  const Listing rootAfter = listFolder(volumePath(""));
  EXPECT_EQ(rootAfter, rootBefore) << "before " << describe(rootBefore) << ", after "
                                   << describe(rootAfter);
  EXPECT_EQ(readWholeFile(workspace_.musicFolder() + "/a.mp3"), musicBefore);
}

TEST_F(VolumeTest, ConcurrentListingsMatchListingsMadeAlone) {
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount({"c:\\music", "m", "4"}));
  const std::vector<std::string> paths = {"",       "/artist",      "/artist=Foo/genre",
                                          "/title", "/title/album", "/album=X",
                                          "/nosuchtag"};
  std::vector<Listing> alone;
  for (const auto& path : paths) {
    alone.push_back(listFolder(volumePath(path)));
    ASSERT_EQ(alone.back().error, 0) << path;
  }
  ASSERT_FALSE(alone[0].entries.empty());

  constexpr int kThreads = 8;
  constexpr int kListingsEach = 200;
  std::atomic<int> mismatches{0};
  std::mutex firstMismatchMutex;
  std::string firstMismatch;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int round = 0; round < kListingsEach; ++round) {
        // Threads start at different paths so different queries overlap.
        const std::size_t which = static_cast<std::size_t>(thread + round) % paths.size();
        const Listing listing = listFolder(volumePath(paths[which]));
        if (listing == alone[which]) continue;
        if (mismatches++ == 0) {
          std::lock_guard<std::mutex> lock(firstMismatchMutex);
          firstMismatch = "path \"" + paths[which] + "\": got " + describe(listing) +
                          ", alone " + describe(alone[which]);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0) << "of " << kThreads * kListingsEach << " listings; first "
                                  << firstMismatch;
}

TEST_F(VolumeTest, UnmountEndsTheProgramCleanly) {
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount());
  const Listing listing = listFolder(volumePath("/artist"));
  EXPECT_EQ(listing.error, 0);

  const ExitStatus unmount = runFusermount({"-u", mountPoint()}, workspace_.root() + "/um.txt");
  ASSERT_TRUE(unmount.exitedWith(0)) << "fusermount3 -u: " << unmount.describe() << "\n"
                                     << readWholeFile(workspace_.root() + "/um.txt");
  const ExitStatus program = waitForProgram();
  EXPECT_TRUE(program.exitedWith(0)) << program.describe();
  EXPECT_FALSE(isMountPoint(mountPoint()));

  EXPECT_EQ(programStdout(), "testRootDirectory: c:\\music\n");
  const std::string trace = programStderr();
  EXPECT_NE(trace.find("Mounted drive m: at " + mountPoint() + "\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("->  KestroFindFiles(\\artist)\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\nUnmount\n"), std::string::npos) << trace;
  EXPECT_TRUE(endsWith(trace, kDestructorLines)) << trace;
}

TEST_F(VolumeTest, SignalsUnmountAndEndTheProgramCleanly) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(std::string("signal ") + ::strsignal(signal));
    ASSERT_NO_FATAL_FAILURE(mount());
    ASSERT_EQ(listFolder(volumePath("")).error, 0);
    ::kill(child(), signal);
    const ExitStatus program = waitForProgram();
    EXPECT_TRUE(program.exitedWith(0)) << program.describe();
    EXPECT_FALSE(isMountPoint(mountPoint()));
    const std::string trace = programStderr();
    EXPECT_NE(trace.find("\nUnmount\n"), std::string::npos) << trace;
    EXPECT_TRUE(endsWith(trace, kDestructorLines)) << trace;
    stopProgram();
  }
}

TEST_F(VolumeTest, ExistingEmptyMountPointAndUpperCaseLetterAreAccepted) {
  addCatalogue();
  ASSERT_TRUE(std::filesystem::create_directories(mountPoint()));
  ASSERT_NO_FATAL_FAILURE(mount({"c:\\music", "M"}));
  const Listing listing = listFolder(volumePath("/album"));
  EXPECT_EQ(listing, (Listing{0, {file("b.mp3"), folder("title")}})) << describe(listing);
}

TEST_F(VolumeTest, RefusedMountsEndWithStatusOne) {
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    std::string message;
    // A refused mount must not clear out what was in the way.
    std::function<bool()> leftAlone;
  };
  const std::vector<Case> cases = {
      {"mount point holds a file",
       [this] { ASSERT_TRUE(writeFile(mountPoint() + "/something", Bytes{'x'})); },
       {"c:\\music", "m"},
       "not empty",
       [this] { return readWholeFile(mountPoint() + "/something") == "x"; }},
      {"mount point is a regular file",
       [this] { ASSERT_TRUE(writeFile(mountPoint(), Bytes{'x'})); },
       {"c:\\music", "m"},
       "kestro: cannot mount",
       [this] { return std::filesystem::is_regular_file(mountPoint()); }},
      {"drive letter is a digit",
       [] {},
       {"c:\\music", "1"},
       "kestro: the drive letter must be",
       [] { return true; }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    std::error_code ignored;
    std::filesystem::remove_all(mountPoint(), ignored);
    ASSERT_NO_FATAL_FAILURE(testCase.prepare());
    ASSERT_NO_FATAL_FAILURE(startProgram(testCase.arguments));
    const ExitStatus program = waitForProgram();
    EXPECT_TRUE(program.exitedWith(1)) << program.describe();
    const std::string trace = programStderr();
    EXPECT_NE(trace.find(testCase.message), std::string::npos) << trace;
    EXPECT_NE(trace.find("kestro: the volume was not mounted (error "), std::string::npos)
        << trace;
    EXPECT_FALSE(isMountPoint(mountPoint()));
    EXPECT_TRUE(testCase.leftAlone());
    stopProgram();
  }
}

// Needs no volume, so it runs where FUSE is missing too.
TEST(VolumeCommandLineTest, TooFewArgumentsPrintTheUsage) {
  TempWorkspace workspace;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"c:\\music"}}) {
    SCOPED_TRACE(std::to_string(arguments.size()) + " arguments");
    std::vector<std::string> command{KESTRO_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string out = workspace.root() + "/usage-out.txt";
    const std::string err = workspace.root() + "/usage-err.txt";
    const pid_t pid = spawn(command, out, err);
    ASSERT_GT(pid, 0);
    const ExitStatus program = waitForExit(pid, kExitDeadline);
    EXPECT_TRUE(program.exitedWith(255)) << program.describe();
    const std::string trace = readWholeFile(err);
    EXPECT_NE(trace.find("dokan.exe RootDirectory DriveLetter [ThreadCount]"), std::string::npos)
        << trace;
    EXPECT_FALSE(isMountPoint(workspace.root() + "/drives/m:"));
  }
}

}  // namespace
}  // namespace kestro::testing
