// Common tools walk the mounted volume through the kernel. They learn an
// entry's kind from readdir and from stat, and some (fts, and so du) abort
// when the two disagree, so what matters is that every tool ends cleanly and
// that they all count the same paths.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/id3_writer.h"
#include "tests/test_support.h"
#include "tests/volume_fixture.h"

namespace kestro::testing {
namespace {

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// tree's last line: "N directories, M files".
std::string treeSummary(const std::string& output) {
  std::istringstream lines(output);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

class VolumeWalkTest : public VolumeFixture {
 protected:
  // Files in two folders, with tags of every kind and a file with none. (Two
  // files of one name would both be listed under it, and then cp says "File
  // exists" for the second.)
  void addLibrary() {
    workspace_.addMusicFile("one/a.mp3", concat({Id3v2Writer(3)
                                                     .text("TIT2", "Song A")
                                                     .text("TPE1", "Foo")
                                                     .text("TALB", "First")
                                                     .text("TCON", "Rock")
                                                     .bytes(),
                                                 mpegAudio()}));
    workspace_.addMusicFile(
        "two/a2.mp3",
        concat({Id3v2Writer(4).text("TIT2", "Song A again").text("TPE1", "Bar").bytes(),
                mpegAudio()}));
    workspace_.addMusicFile("two/b.mp3",
                            concat({Id3v2Writer(4).text("TALB", "X").bytes(), mpegAudio()}));
    workspace_.addMusicFile("notes.txt", Bytes{'n', 'o', ' ', 't', 'a', 'g', 's', '\n'});
  }

  std::string scratch() const { return workspace_.root(); }

  // The inode numbers the volume has handed out and not had back, as
  // `df -i` shows them; -1 when statfs fails.
  long long numbersInUse() const {
    struct statvfs st {};
    if (::statvfs(mountPoint().c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.f_files - st.f_ffree);
  }

  // Mounts with KESTRO_INODE_BUDGET set to `budget` (empty: not set).
  void mountWithBudget(const std::vector<std::string>& arguments, const std::string& budget) {
    if (!budget.empty()) ::setenv("KESTRO_INODE_BUDGET", budget.c_str(), 1);
    mount(arguments);
    ::unsetenv("KESTRO_INODE_BUDGET");
  }

  void unmountCleanly() {
    const ExitStatus unmount = unmountVolume(mountPoint(), workspace_.root() + "/um.txt");
    ASSERT_TRUE(unmount.exitedWith(0)) << unmount.describe();
    const ExitStatus program = waitForProgram();
    EXPECT_TRUE(program.exitedWith(0)) << program.describe();
    EXPECT_TRUE(endsWith(programStderr(), kDestructorLines)) << programStderr();
  }
};

TEST_F(VolumeWalkTest, ToolsWalkTheVolumeCleanlyAndAgreeThatEveryPathIsAFolder) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mount());
  const std::string copy = workspace_.root() + "/copy";
  const std::vector<std::vector<std::string>> walks = {
      {"du", "-sh", mountPoint()},
      {"find", mountPoint()},
      {"tree", mountPoint()},
      {"ls", "-lR", mountPoint()},
      {"cp", "-r", mountPoint(), copy},
      {"rsync", "-rn", mountPoint() + "/", workspace_.root() + "/rsynced"},
  };
  for (const auto& walk : walks) {
    if (toolPath(walk[0]).empty()) {
      std::cout << "[ NOTE     ] " << walk[0] << " is not installed; not tried\n";
      continue;
    }
    const ToolRun run = runTool(walk, scratch());
    EXPECT_TRUE(run.status.exitedWith(0)) << walk[0] << ": " << run.status.describe() << "\n"
                                          << run.err;
    EXPECT_EQ(run.err, "") << walk[0];
  }

  const ToolRun everything = runTool({"find", mountPoint()}, scratch());
  const ToolRun folders = runTool({"find", mountPoint(), "-type", "d"}, scratch());
  const ToolRun files = runTool({"find", mountPoint(), "-type", "f"}, scratch());
  ASSERT_TRUE(everything.status.exitedWith(0)) << everything.err;
  // The root, its four tag folders and more below them; a listed file is a
  // folder too, and an empty one.
  EXPECT_GT(lineCount(everything.out), 5u) << everything.out;
  EXPECT_EQ(folders.out, everything.out);
  EXPECT_EQ(files.out, "");
  EXPECT_EQ(everything.out.find("="), std::string::npos) << "a value is reached only by naming it";
  EXPECT_NE(everything.out.find(mountPoint() + "/artist/a.mp3\n"), std::string::npos)
      << everything.out;

  if (toolPath("tree").empty()) GTEST_SKIP() << "tree is not installed";
  const ToolRun tree = runTool({"tree", "-a", mountPoint()}, scratch());
  EXPECT_EQ(treeSummary(tree.out),
            std::to_string(lineCount(everything.out)) + " directories, 0 files")
      << "tree counts the top folder too";
}

// The kernel keeps every entry it was handed, and the volume a number for
// each, until memory runs short. Past its budget the volume asks the kernel
// to let go of entries; a walk then still finds every path, as often as it
// walks, and the numbers in use come back within the budget.
TEST_F(VolumeWalkTest, AWalkPastTheInodeBudgetFindsEveryPathAndEndsWithinIt) {
  using namespace std::chrono_literals;
  addLibrary();
  constexpr long long kBudget = 12;
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  for (const Case& c : {Case{"folders only", {"c:\\music", "m", "2"}},
                        Case{"playable", {"--playable", "c:\\music", "m", "2"}}}) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(mountWithBudget(c.arguments, "0"));
    const ToolRun whole = runTool({"find", mountPoint()}, scratch());
    ASSERT_TRUE(whole.status.exitedWith(0)) << whole.err;
    // Unbounded, the kernel keeps a number for most of what it walked.
    EXPECT_GT(numbersInUse(), 3 * kBudget);
    ASSERT_NO_FATAL_FAILURE(unmountCleanly());

    ASSERT_NO_FATAL_FAILURE(mountWithBudget(c.arguments, std::to_string(kBudget)));
    for (int walk = 1; walk <= 2; ++walk) {
      const ToolRun run = runTool({"find", mountPoint()}, scratch());
      EXPECT_TRUE(run.status.exitedWith(0)) << "walk " << walk << ": " << run.err;
      EXPECT_EQ(run.out, whole.out) << "walk " << walk;
    }
    // The forgets of what was let go of reach the volume a little later.
    long long inUse = numbersInUse();
    for (const auto giveUp = VolumeClock::now() + kExitDeadline;
         inUse > kBudget && VolumeClock::now() < giveUp; inUse = numbersInUse()) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(inUse, 1);
    EXPECT_LE(inUse, kBudget);
    ASSERT_NO_FATAL_FAILURE(unmountCleanly());
  }
}

// A mistyped budget must not pass for another number, and must not stop the
// volume: it is named, and the volume serves with the default.
TEST_F(VolumeWalkTest, ABudgetThatIsNotAWholeNumberIsNamedAndTheDefaultServes) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWithBudget({"c:\\music", "m", "2"}, "0"));
  const ToolRun unbounded = runTool({"find", mountPoint()}, scratch());
  ASSERT_TRUE(unbounded.status.exitedWith(0)) << unbounded.err;
  ASSERT_NO_FATAL_FAILURE(unmountCleanly());
  for (const char* budget : {"12x", "-1", " 12", "99999999999999999999999"}) {
    SCOPED_TRACE(budget);
    ASSERT_NO_FATAL_FAILURE(mountWithBudget({"c:\\music", "m", "2"}, budget));
    const ToolRun run = runTool({"find", mountPoint()}, scratch());
    EXPECT_TRUE(run.status.exitedWith(0)) << run.err;
    EXPECT_EQ(run.out, unbounded.out);
    EXPECT_NE(programStderr().find(std::string("kestro: ignoring KESTRO_INODE_BUDGET=") + budget +
                                   ": not a whole number\n"),
              std::string::npos)
        << programStderr();
    ASSERT_NO_FATAL_FAILURE(unmountCleanly());
  }
}

}  // namespace
}  // namespace kestro::testing
