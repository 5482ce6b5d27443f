// kestro with folders of the user's own, as a user runs it: the music
// folder and the mount point named on the command line, the catalogue in
// the user's state folder, quiet unless a trace is asked for, refused in
// one line before anything is made when a folder cannot be used, and run by
// a user who is not root.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/volume_fixture.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Every path below `root`, for what a refused start must not have made.
std::set<std::string> everythingBelow(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.insert(fs::relative(entry.path(), root).string());
  }
  return paths;
}

// The type and source the kernel shows for the mount at `mountPoint`.
std::string mountShown(const std::string& mountPoint) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
      const std::size_t space = line.find(' ', start);
      fields.push_back(line.substr(start, space - start));
      if (space == std::string::npos) break;
      start = space + 1;
    }
    if (fields.size() < 5 || fields[4] != mountPoint) continue;
    for (std::size_t i = 5; i + 2 < fields.size(); ++i) {
      if (fields[i] == "-") return fields[i + 1] + " " + fields[i + 2];
    }
  }
  return "";
}

class UserFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = fuseUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    root_ = workspace_.root();
    fs::create_directories(music());
    fs::create_directories(tags());
    fs::create_directories(home());
    writeFile(music() + "/Fjord/1.mp3", taggedFile("Aurora", "Nordlys"));
    writeFile(music() + "/Fjord/2.mp3", taggedFile("Snø", "Nordlys"));
    writeFile(music() + "/Loose/3.mp3", taggedFile("Metro", "Café Tacvba"));
  }

  void TearDown() override {
    if (isMountPoint(tags())) runFusermount({"-u", "-z", tags()}, root_ + "/cleanup.txt");
    if (child_ > 0) {
      ::kill(child_, SIGTERM);
      waitForExit(child_, kExitDeadline);
    }
  }

  std::string music() const { return root_ + "/Music"; }
  std::string tags() const { return root_ + "/Tags"; }
  std::string home() const { return root_ + "/home"; }
  std::string out() const { return readWholeFile(root_ + "/out.txt"); }
  std::string err() const { return readWholeFile(root_ + "/err.txt"); }

  static void writeFile(const std::string& path, const Bytes& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // The command as a user's shell would start it: HOME is theirs, and no
  // state folder is named unless the test names one.
  std::vector<std::string> command(const std::vector<std::string>& arguments,
                                   const std::string& program = KESTRO_BINARY) const {
    std::vector<std::string> line = {"/usr/bin/env", "-u", "XDG_STATE_HOME", "-u", "KESTRO_DRIVES",
                                     "HOME=" + home()};
    line.insert(line.end(), prefix_.begin(), prefix_.end());
    line.push_back(program);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
  }

  void start(const std::vector<std::string>& arguments, const std::string& program = KESTRO_BINARY) {
    child_ = spawn(command(arguments, program), root_ + "/out.txt", root_ + "/err.txt");
    ASSERT_GT(child_, 0);
  }

  void mount(const std::vector<std::string>& arguments, const std::string& program = KESTRO_BINARY) {
    ASSERT_NO_FATAL_FAILURE(start(arguments, program));
    const auto giveUp = VolumeClock::now() + kMountDeadline;
    while (!isMountPoint(tags())) {
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        FAIL() << "ended before mounting (" << ExitStatus{true, status}.describe() << "):\n" << err();
      }
      ASSERT_LT(VolumeClock::now(), giveUp) << "no volume at " << tags() << ":\n" << err();
      std::this_thread::sleep_for(20ms);
    }
  }

  // Runs to its end a kestro that must not mount.
  ExitStatus run(const std::vector<std::string>& arguments) {
    const pid_t pid = spawn(command(arguments), root_ + "/out.txt", root_ + "/err.txt");
    return waitForExit(pid, kExitDeadline);
  }

  ExitStatus unmountAndWait() {
    const ExitStatus unmount = unmountVolume(tags(), root_ + "/fusermount.txt");
    EXPECT_TRUE(unmount.exitedWith(0)) << readWholeFile(root_ + "/fusermount.txt");
    const ExitStatus ended = waitForExit(child_, kExitDeadline);
    child_ = -1;
    return ended;
  }

  std::vector<std::string> catalogues(const std::string& below) const {
    std::vector<std::string> found;
    if (!fs::exists(below)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(below)) {
      if (entry.path().filename() == "files.db") found.push_back(entry.path().string());
    }
    return found;
  }

  TempWorkspace workspace_;
  std::string root_;
  std::vector<std::string> prefix_;  // what the program is started through
  pid_t child_ = -1;
};

TEST_F(UserFoldersTest, MountsTheUsersFoldersQuietlyWithTheCatalogueInTheStateFolder) {
  ASSERT_NO_FATAL_FAILURE(mount({"--music", music(), "--mount", tags()}));
  EXPECT_EQ(listFolder(tags() + "/artist=Nordlys"),
            (Listing{0, {listedFile("1.mp3"), listedFile("2.mp3"), folder("title")}}));
  EXPECT_EQ(mountShown(tags()), "fuse.kestro " + music());
  const std::vector<std::string> kept = catalogues(home() + "/.local/state/kestro");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fs::status(fs::path(kept[0]).parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(root_ + "/files.db"));
  EXPECT_FALSE(fs::exists(root_ + "/drives/m:"));

  const ExitStatus ended = unmountAndWait();
  EXPECT_TRUE(ended.exitedWith(0)) << ended.describe();
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "");

  // --values finds the same catalogue by the music folder.
  EXPECT_TRUE(run({"--values", "artist", "--music", music()}).exitedWith(0)) << err();
  EXPECT_EQ(out(), "Café Tacvba\t1\nNordlys\t2\n");
}

TEST_F(UserFoldersTest, TheCatalogueAndTheTraceGoWhereTheyAreNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::string catalogueBelow;  // where the one catalogue is
    const char* traceFile;       // where the trace is, "-" for standard error, "" none
  };
  const Case cases[] = {
      {"--catalogue", {"--catalogue", "lib/my.db"}, "", ""},
      {"XDG_STATE_HOME", {}, "state", ""},
      {"--trace FILE", {"--trace", "trace.txt"}, "home", "trace.txt"},
      {"--trace -", {"--trace", "-"}, "home", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::create_directories(home());
    std::vector<std::string> arguments = {"--music", music(), "--mount", tags()};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    if (c.catalogueBelow == std::string("state")) prefix_ = {"XDG_STATE_HOME=" + root_ + "/state"};
    ASSERT_NO_FATAL_FAILURE(mount(arguments));
    EXPECT_EQ(listFolder(tags() + "/artist=Café Tacvba"), (Listing{0, {listedFile("3.mp3"), folder("title")}}));
    EXPECT_TRUE(unmountAndWait().exitedWith(0));
    prefix_.clear();
    if (c.catalogueBelow.empty()) {
      EXPECT_TRUE(fs::exists(root_ + "/lib/my.db"));
      EXPECT_TRUE(catalogues(home()).empty());
    } else {
      EXPECT_EQ(catalogues(root_ + "/" + c.catalogueBelow).size(), 1u);
    }
    const std::string trace = c.traceFile == std::string("-")  ? err()
                              : *c.traceFile != '\0' ? readWholeFile(root_ + "/" + c.traceFile)
                                                     : "";
    if (*c.traceFile != '\0') {
      EXPECT_NE(trace.find("Mounted the volume at " + tags()), std::string::npos) << trace;
      EXPECT_NE(trace.find("KestroFindFiles(\\artist=Café Tacvba)"), std::string::npos) << trace;
    }
    if (c.traceFile != std::string("-")) {
      EXPECT_EQ(err(), "");
    }
    fs::remove_all(root_ + "/state");
  }
}

TEST_F(UserFoldersTest, AFolderThatCannotBeUsedIsRefusedBeforeAnythingIsMade) {
  writeFile(root_ + "/a-file", {});
  fs::create_directories(root_ + "/full");
  writeFile(root_ + "/full/x", {});
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {{"--music", root_ + "/none", "--mount", tags()},
       "kestro: the music folder " + root_ + "/none cannot be used: it does not exist\n"},
      {{"--music", root_ + "/a-file", "--mount", tags()},
       "kestro: the music folder " + root_ + "/a-file cannot be used: it is not a folder\n"},
      {{"--music", music(), "--mount", root_ + "/none"},
       "kestro: cannot mount at " + root_ + "/none: it does not exist\n"},
      {{"--music", music(), "--mount", root_ + "/full"},
       "kestro: cannot mount at " + root_ + "/full: it is not empty\n"},
      {{"--music", music(), "--mount", root_ + "/a-file"},
       "kestro: cannot mount at " + root_ + "/a-file: it is not a folder\n"},
      {{"--music", music(), "--mount", tags(), "--catalogue", root_ + "/a-file/files.db"},
       "kestro: cannot make the catalogue's folder " + root_ + "/a-file: Not a directory\n"},
      {{"--music", music(), "--music", music(), "--mount", tags()}, "kestro: --music is given twice\n"},
      {{"--music", music(), "--mount"}, "kestro: --mount needs a folder to mount at\n"},
      {{"--mount", tags(), ".", "m"},
       "kestro: with --mount there is no RootDirectory or DriveLetter: . is one too many\n"},
  };
  for (const Case& c : cases) {
    const std::set<std::string> before = everythingBelow(root_);
    const ExitStatus status = run(c.arguments);
    EXPECT_TRUE(status.exitedWith(2)) << c.err << status.describe();
    EXPECT_EQ(err(), c.err);
    EXPECT_EQ(out(), "");
    std::set<std::string> after = everythingBelow(root_);
    after.erase("out.txt");
    after.erase("err.txt");
    std::set<std::string> expected = before;
    expected.erase("out.txt");
    expected.erase("err.txt");
    EXPECT_EQ(after, expected) << c.err;
  }
  // A mount point in use is refused by a second kestro, and the first goes on.
  ASSERT_NO_FATAL_FAILURE(mount({"--music", music(), "--mount", tags()}));
  const pid_t second = spawn(command({"--music", music(), "--mount", tags()}), root_ + "/out2.txt",
                             root_ + "/err2.txt");
  EXPECT_TRUE(waitForExit(second, kExitDeadline).exitedWith(2));
  EXPECT_EQ(readWholeFile(root_ + "/err2.txt"),
            "kestro: cannot mount at " + tags() + ": a kestro volume is already mounted there\n");
  EXPECT_EQ(listFolder(tags() + "/artist=Café Tacvba"), (Listing{0, {listedFile("3.mp3"), folder("title")}}));
  EXPECT_TRUE(unmountAndWait().exitedWith(0));
}

// As mount(8) starts it (through mount.fuse3): "kestro SOURCE MOUNTPOINT -o
// OPTIONS" returns once the volume is up and goes on in the background
// until the volume is unmounted; what fails before that is said on
// standard error with a status that is not 0.
TEST_F(UserFoldersTest, TheMountFormReturnsOnceMountedAndEndsAtTheUnmount) {
  // mount.fuse3 adds dev and suid, and fstab's noauto and user come along.
  const ExitStatus mounted =
      run({music(), tags(), "-o", "playable,dev,suid,noauto,user,trace=" + root_ + "/trace.txt"});
  ASSERT_TRUE(mounted.exitedWith(0)) << mounted.describe() << err();
  ASSERT_TRUE(isMountPoint(tags())) << "returned before the volume was up";
  EXPECT_EQ(listFolder(tags() + "/artist=Nordlys"),
            (Listing{0, {file("1.mp3"), file("2.mp3"), folder("title")}}));
  EXPECT_EQ(mountShown(tags()), "fuse.kestro " + music());
  EXPECT_EQ(out() + err(), "");
  const auto runningOn = [&] {
    for (const auto& process : fs::directory_iterator("/proc")) {
      const std::string line = readWholeFile(process.path().string() + "/cmdline");
      if (line.find(tags()) != std::string::npos && line.find("-o") != std::string::npos &&
          readWholeFile(process.path().string() + "/stat").find(") Z") == std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(runningOn());
  const ExitStatus unmount = unmountVolume(tags(), root_ + "/fusermount.txt");
  EXPECT_TRUE(unmount.exitedWith(0)) << readWholeFile(root_ + "/fusermount.txt");
  const auto giveUp = VolumeClock::now() + kExitDeadline;
  while (runningOn() && VolumeClock::now() < giveUp) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(runningOn()) << "kestro goes on after the unmount";
  EXPECT_NE(readWholeFile(root_ + "/trace.txt").find("KestroFindFiles(\\artist=Nordlys)"),
            std::string::npos);

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  fs::create_directories(root_ + "/a-folder");
  const Case failures[] = {
      {{music(), tags(), "-o", "playable,bogus"}, 2,
       "kestro: unknown mount option bogus; kestro --help lists them\n"},
      {{music(), tags(), "-o", "catalogue"}, 2, "kestro: the mount option catalogue needs a file\n"},
      {{music(), root_ + "/none", "-o", "watch"}, 2,
       "kestro: cannot mount at " + root_ + "/none: it does not exist\n"},
      // Found once kestro is on its way: said by it, before the volume.
      {{music(), tags(), "-o", "catalogue=" + root_ + "/a-folder"}, 1,
       "kestro: cannot open " + root_ + "/a-folder: unable to open database file: Is a directory\n"},
  };
  for (const Case& c : failures) {
    const ExitStatus status = run(c.arguments);
    EXPECT_TRUE(status.exitedWith(c.status)) << c.err << status.describe();
    EXPECT_NE(err().find(c.err), std::string::npos) << err();
    EXPECT_FALSE(isMountPoint(tags()));
  }
}

// Installed, kestro needs root for nothing: a user mounts and unmounts their
// own music (fusermount3 does the privileged part), with --watch following it.
TEST_F(UserFoldersTest, ANormalUserMountsFollowsAndUnmountsTheirMusic) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  const std::string setpriv = toolPath("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
  // The program where the user can reach it, whatever folder the build is in.
  const std::string program = root_ + "/kestro";
  fs::copy_file(KESTRO_BINARY, program);
  for (const std::string& path : {root_, program}) ::chmod(path.c_str(), 0755);
  for (const std::string& path : {music(), tags(), home(), music() + "/Fjord", music() + "/Loose"}) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
  }
  // The kernel makes /dev/fuse open to every user; a machine that narrowed
  // it to root (some containers do) is given the kernel's mode back for the
  // test, as a user's own machine has it.
  struct stat device;
  ASSERT_EQ(::stat("/dev/fuse", &device), 0);
  const mode_t deviceMode = device.st_mode & 07777;
  if ((deviceMode & 0006) != 0006 && ::chmod("/dev/fuse", 0666) != 0) {
    GTEST_SKIP() << "/dev/fuse is closed to other users here";
  }
  struct PutBack {
    mode_t mode;
    ~PutBack() { ::chmod("/dev/fuse", mode); }
  } putBack{deviceMode};
  prefix_ = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  ASSERT_NO_FATAL_FAILURE(mount({"--watch", "--playable", "--music", music(), "--mount", tags()}, program));
  // Only the user sees the volume (no allow_other), so the user looks.
  const auto listedByUser = [&](const std::string& path) {
    const ToolRun ls = runTool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "ls", "-1p", path},
                               root_);
    return ls.out + ls.err;
  };
  EXPECT_EQ(listedByUser(tags() + "/artist=Nordlys"), "1.mp3\n2.mp3\ntitle/\n");
  EXPECT_EQ(catalogues(home() + "/.local/state/kestro").size(), 1u);

  writeFile(music() + "/Loose/4.mp3", taggedFile("Newcomer", "Nordlys"));
  const std::string followed = "1.mp3\n2.mp3\n4.mp3\ntitle/\n";
  const auto giveUp = VolumeClock::now() + 10s;
  while (listedByUser(tags() + "/artist=Nordlys") != followed && VolumeClock::now() < giveUp) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(listedByUser(tags() + "/artist=Nordlys"), followed);

  const ToolRun unmount = runTool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "fusermount3", "-u", tags()},
                                  root_);
  EXPECT_TRUE(unmount.status.exitedWith(0)) << unmount.err;
  const ExitStatus ended = waitForExit(child_, kExitDeadline);
  child_ = -1;
  EXPECT_TRUE(ended.exitedWith(0)) << ended.describe() << err();
  EXPECT_EQ(err(), "");
}

}  // namespace
}  // namespace kestro::testing
