// "kestro --help", "-h" and "--version" run as a person runs them: they
// print, end with status 0, and leave the working directory and the drive
// map exactly as they were (no catalogue, no mount point, no trace).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/id3_writer.h"
#include "tests/volume_fixture.h"

namespace kestro::testing {
namespace {

// Every path below `root`, so that anything the program made shows.
std::set<std::string> everythingBelow(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.insert(std::filesystem::relative(entry.path(), root).string());
  }
  return paths;
}

struct ProgramRun {
  ExitStatus status;
  std::string out;
  std::string err;
  std::set<std::string> made;  // paths that were not there before
};

ProgramRun runProgram(const TempWorkspace& workspace, const std::vector<std::string>& arguments) {
  const std::string outPath = workspace.root() + "/program-out.txt";
  const std::string errPath = workspace.root() + "/program-err.txt";
  const std::set<std::string> before = everythingBelow(workspace.root());
  std::vector<std::string> command{KESTRO_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ProgramRun run;
  const pid_t pid = spawn(command, outPath, errPath);
  if (pid < 0) return run;
  run.status = waitForExit(pid, kExitDeadline);
  run.out = readWholeFile(outPath);
  run.err = readWholeFile(errPath);
  for (const std::string& path : everythingBelow(workspace.root())) {
    if (before.count(path) == 0 && path != "program-out.txt" && path != "program-err.txt") {
      run.made.insert(path);
    }
  }
  return run;
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += " " + argument;
  return text;
}

TEST(ProgramInformationTest, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> printed;  // each must be in the output
    bool whole = false;                // the one text printed is all of it
  };
  const std::vector<std::string> help = {
      "kestro RootDirectory DriveLetter [ThreadCount]",
      "kestro --playable RootDirectory DriveLetter [ThreadCount]",
      "--help, -h",
      "--version",
      "--values TAG",
      "files.db in the working directory",
      "KESTRO_DRIVES",
      "$KESTRO_DRIVES/c:/test/",
      "$KESTRO_DRIVES/m:",
      "KESTRO_ALLOW_OTHER",
      "KESTRO_INODE_BUDGET",
      "fusermount3 -u",
  };
  const Case cases[] = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"--playable", "--help"}, help},
      {{"--refresh", "--watch", "--help"}, help},
      {{"--help", "c:\\music", "m", "4"}, help},
      // Scripts read the version, so it is all that is printed.
      {{"--version"}, {"kestro " KESTRO_VERSION "\n"}, true},
      {{"--playable", "--version"}, {"kestro " KESTRO_VERSION "\n"}, true},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    const ProgramRun run = runProgram(workspace, c.arguments);
    const std::string label = "kestro" + joined(c.arguments);
    EXPECT_TRUE(run.status.exitedWith(0)) << label << ": " << run.status.describe();
    for (const std::string& text : c.printed) {
      EXPECT_NE(run.out.find(text), std::string::npos)
          << label << " leaves out " << text << "; it printed:\n"
          << run.out;
    }
    if (c.whole) {
      EXPECT_EQ(run.out, c.printed.front()) << label;
    }
    EXPECT_EQ(run.out.rfind("test", 0), std::string::npos) << label
                                                           << " printed the volume's "
                                                              "greeting:\n"
                                                           << run.out;
    EXPECT_EQ(run.err, "") << label;
    EXPECT_TRUE(run.made.empty()) << label << " made " << *run.made.begin();
  }
}

// A command line kestro cannot run is refused in one line that names what
// is wrong, before a catalogue, a drive or a mount point is touched.
TEST(ProgramInformationTest, ARefusedCommandLineTouchesNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {{"--playble", ".", "m"}, "kestro: unknown switch --playble; kestro --help lists them\n"},
      {{"--watch", "--watch", ".", "m"}, "kestro: --watch is given twice\n"},
      {{"--refresh", "--all-format", ".", "m"},
       "kestro: unknown switch --all-format; kestro --help lists them\n"},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("1.mp3", taggedFile("A", "Foo"));
    const ProgramRun run = runProgram(workspace, c.arguments);
    const std::string label = "kestro" + joined(c.arguments);
    EXPECT_TRUE(run.status.exitedWith(2)) << label << ": " << run.status.describe();
    EXPECT_EQ(run.out, "") << label;
    EXPECT_EQ(run.err, c.err) << label;
    EXPECT_TRUE(run.made.empty()) << label << " made " << *run.made.begin();
  }
}

// "--values TAG" lists what there is to ask for, from the catalogue there
// is: it builds none, mounts nothing and changes nothing.
TEST(ProgramInformationTest, ValuesListEachValueOfATagWithItsFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool catalogued;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"artist", {"--values", "artist"}, true, 0, "Bar\t1\nFoo\t2\nfoo\t1\n", ""},
      {"a tag in other letters", {"--values", "TITLE"}, true, 0, "A\t2\nB\t1\n\xC3\xA9\t1\n", ""},
      {"a tag no file has", {"--values", "genre"}, true, 1, "",
       "kestro: no file in the catalogue has the tag \"genre\" (the tags there are: artist, "
       "title)\n"},
      {"no tag", {"--values"}, true, 2, "",
       "kestro: --values needs a tag, such as title, album, artist or genre\n"},
      // An empty tag names the catalogue's, for a person or the completion.
      {"an empty tag", {"--values", ""}, true, 2, "",
       "kestro: --values needs a tag (the tags there are: artist, title)\n"},
      {"an empty tag, no catalogue yet", {"--values", ""}, false, 2, "",
       "kestro: --values needs a tag: title, album, artist or genre\n"},
      {"no catalogue yet", {"--values", "artist"}, false, 1, "",
       "kestro: there is no catalogue (files.db) here yet: start kestro here once to build it\n"},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("1.mp3", taggedFile("A", "Foo"));
    workspace.addMusicFile("2.mp3", taggedFile("B", "Foo"));
    workspace.addMusicFile("3.mp3", taggedFile("A", "foo"));
    workspace.addMusicFile("4.mp3", taggedFile("\xC3\xA9", "Bar"));
    if (c.catalogued) buildCatalogue();
    const ProgramRun run = runProgram(workspace, c.arguments);
    EXPECT_TRUE(run.status.exitedWith(c.status)) << c.name << ": " << run.status.describe();
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_TRUE(run.made.empty()) << c.name << " made " << *run.made.begin();
  }
}

// "--values" prints each value as a path takes it: a "/" or "\" in it as
// U+F02F or U+F05C, and a value that holds such a stand-in itself with its
// bytes each as U+F000 plus the byte; the lines are in byte order as
// printed.
TEST(ProgramInformationTest, ValuesArePrintedAsAPathTakesThem) {
  TempWorkspace workspace;
  workspace.addMusicFile("1.mp3", taggedFile("1/2", "AC/DC"));
  workspace.addMusicFile("2.mp3", taggedFile("3/4", "AC/DC"));
  workspace.addMusicFile("3.mp3", taggedFile("A", "AC\\DC"));
  workspace.addMusicFile(
      "4.mp3", Id3v2Writer(4).text("TPE1", "AC\xEF\x80\xAF" "DC", TextEncoding::kUtf8).bytes());
  workspace.addMusicFile("5.mp3", taggedFile("A", "ACDC"));
  workspace.addMusicFile("6.mp3", taggedFile("A", "a/b\\c"));
  buildCatalogue();
  const ProgramRun run = runProgram(workspace, {"--values", "artist"});
  EXPECT_TRUE(run.status.exitedWith(0)) << run.status.describe();
  EXPECT_EQ(run.out,
            "ACDC\t1\n"
            "AC\xEF\x80\xAF" "DC\t2\n"
            "AC\xEF\x81\x9C" "DC\t1\n"
            "AC\xEF\x83\xAF\xEF\x82\x80\xEF\x82\xAF" "DC\t1\n"
            "a\xEF\x80\xAF" "b\xEF\x81\x9C" "c\t1\n");
  EXPECT_EQ(run.err, "");
}

// A person at a terminal is told that the catalogue served was built
// before, and how to see what changed since; a trace that goes elsewhere
// stays as it was.
TEST(ProgramInformationTest, AReusedCatalogueIsSaidSoOnlyAtATerminal) {
  TempWorkspace workspace;
  workspace.addMusicFile("1.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("2.mp3", taggedFile("B", "Bar"));
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string terminalPath = ::ptsname(terminal);
  // What the program wrote to the terminal, once it has ended.
  const auto runAtTerminal = [&] {
    const pid_t pid = spawn({KESTRO_BINARY}, workspace.root() + "/out.txt", terminalPath);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(waitForExit(pid, kExitDeadline).exitedWith(255));
    std::string text;
    pollfd ready{terminal, POLLIN, 0};
    char buffer[4096];
    while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
      const ssize_t count = ::read(terminal, buffer, sizeof buffer);
      if (count <= 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
  };
  const std::string built = runAtTerminal();
  EXPECT_NE(built.find("createTables"), std::string::npos) << built;
  EXPECT_EQ(built.find("kestro: using"), std::string::npos) << built;
  const std::string reused = runAtTerminal();
  const std::string notice = "kestro: using files.db of ";
  const std::size_t at = reused.find(notice);
  ASSERT_NE(at, std::string::npos) << reused;
  // The terminal turns each line end into a carriage return and a line end.
  EXPECT_NE(reused.find(" as it is (2 files); to see what changed in the music folder since, start "
                        "with --refresh (or delete files.db)\r\n",
                        at),
            std::string::npos)
      << reused;
  EXPECT_LT(at, reused.find("dokan.exe RootDirectory")) << "said before the usage";
  ::close(terminal);

  // Not at a terminal: the trace alone.
  const pid_t pid = spawn({KESTRO_BINARY}, workspace.root() + "/out.txt", workspace.root() + "/err.txt");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(waitForExit(pid, kExitDeadline).exitedWith(255));
  EXPECT_EQ(readWholeFile(workspace.root() + "/err.txt").find("kestro: using"), std::string::npos);
}

// Output that cannot be written is not a success.
TEST(ProgramInformationTest, HelpThatCannotBeWrittenFails) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempWorkspace workspace;
  const pid_t pid = spawn({KESTRO_BINARY, "--help"}, "/dev/full", workspace.root() + "/err.txt");
  ASSERT_GT(pid, 0);
  const ExitStatus status = waitForExit(pid, kExitDeadline);
  EXPECT_TRUE(status.exitedWith(1)) << status.describe();
}

}  // namespace
}  // namespace kestro::testing
