// What a desktop does to the volume: a file manager's Move to Trash, new
// folders and copies into it. A desktop looks a name up before it makes it
// and believes the answer; on a volume where every name looked up as an
// existing folder, trashing tried "x.1.trashinfo", "x.2.trashinfo", ...
// forever and making a folder said "File exists".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testing/id3_writer.h"
#include "tests/test_support.h"
#include "tests/volume_fixture.h"

namespace kestro::testing {
namespace {

class VolumeDesktopTest : public VolumeFixture, public ::testing::WithParamInterface<bool> {
 protected:
  bool playable() const { return GetParam(); }

  void addLibrary() {
    workspace_.addMusicFile(
        "a.mp3",
        concat({Id3v2Writer(3).text("TIT2", "Song A").text("TPE1", "Foo").bytes(), mpegAudio()}));
    workspace_.addMusicFile("b.mp3", concat({Id3v2Writer(4).text("TALB", "X").bytes(), mpegAudio()}));
    workspace_.addMusicFile("sub/.hidden", Bytes{'h'});
  }

  void mountLibrary() {
    addLibrary();
    if (playable()) {
      mount({"--playable", "c:\\music", "m", "2"});
    } else {
      mount({"c:\\music", "m", "2"});
    }
  }

  // The listed names of `path`, without their kinds.
  std::vector<std::string> namesIn(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : listFolder(volumePath(path)).entries) names.push_back(entry.name);
    return names;
  }
};

TEST_P(VolumeDesktopTest, MoveToTrashEndsWithAnErrorAndChangesNothing) {
  if (toolPath("gio").empty()) GTEST_SKIP() << "gio is not installed (libglib2.0-bin)";
  ASSERT_NO_FATAL_FAILURE(mountLibrary());
  const std::vector<std::string> rootBefore = namesIn("");
  for (const std::string path : {"/artist=Foo/a.mp3", "/artist", "/a.mp3", ""}) {
    const ToolRun trash = runTool({"gio", "trash", volumePath(path)}, workspace_.root());
    // A trash that loops is killed by the hang guard: it did not finish.
    EXPECT_TRUE(trash.status.finished) << "gio trash " << path << " did not end";
    EXPECT_FALSE(trash.status.exitedWith(0)) << "gio trash " << path << " said it trashed";
  }
  EXPECT_EQ(namesIn(""), rootBefore);
  for (const char* probe : {"/.Trash", "/.Trash-0", "/.Trash-1000", "/artist/.hidden",
                            "/.xdg-volume-info", "/.mpdignore", "/.DS_Store"}) {
    struct stat status {};
    EXPECT_EQ(::lstat(volumePath(probe).c_str(), &status), -1) << probe;
    EXPECT_EQ(errno, ENOENT) << probe;
  }
  // A catalogued dot-file is still listed, and found where it is listed.
  const std::vector<std::string> root = namesIn("");
  EXPECT_NE(std::find(root.begin(), root.end(), ".hidden"), root.end());
  struct stat status {};
  EXPECT_EQ(::stat(volumePath("/.hidden").c_str(), &status), 0) << std::strerror(errno);
}

// With --playable a name is what its listing says, so making anything meets
// a read-only volume, not a folder that is already there.
TEST_P(VolumeDesktopTest, MakingSomethingSaysReadOnlyFileSystem) {
  if (!playable()) GTEST_SKIP() << "without --playable every path that is not a dot-name is a folder";
  ASSERT_NO_FATAL_FAILURE(mountLibrary());
  const std::string outside = workspace_.root() + "/outside.mp3";
  {
    const int descriptor = ::open(outside.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);
  }
  EXPECT_EQ(::mkdir(volumePath("/New Folder").c_str(), 0755), -1);
  EXPECT_EQ(errno, EROFS) << std::strerror(errno);
  EXPECT_EQ(::mkdir(volumePath("/artist=Foo/New Folder").c_str(), 0755), -1);
  EXPECT_EQ(errno, EROFS) << std::strerror(errno);
  EXPECT_EQ(::open(volumePath("/x.mp3").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644), -1);
  EXPECT_EQ(errno, EROFS) << std::strerror(errno);
  EXPECT_EQ(::open(volumePath("/x.mp3").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT) << std::strerror(errno);
  struct Tool {
    std::vector<std::string> command;
  };
  const std::vector<Tool> tools = {
      {{"cp", outside, volumePath("/x.mp3")}},
      {{"mv", outside, volumePath("/artist=Foo/")}},
      {{"mkdir", volumePath("/title/New Folder")}},
  };
  for (const auto& tool : tools) {
    const ToolRun run = runTool(tool.command, workspace_.root());
    EXPECT_TRUE(run.status.finished);
    EXPECT_FALSE(run.status.exitedWith(0)) << tool.command[0];
    EXPECT_NE(run.err.find("Read-only file system"), std::string::npos)
        << tool.command[0] << ": " << run.err;
  }
  // Tag paths keep their meaning, matching or not.
  for (const char* path : {"/artist=NoSuchArtist", "/ARTIST", "/album=X/title"}) {
    struct stat status {};
    EXPECT_EQ(::stat(volumePath(path).c_str(), &status), 0) << path << ": " << std::strerror(errno);
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << path;
  }
  EXPECT_EQ(readWholeFile(outside), "");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, VolumeDesktopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& kind) {
                           return std::string(kind.param ? "Playable" : "Default");
                         });

}  // namespace
}  // namespace kestro::testing
