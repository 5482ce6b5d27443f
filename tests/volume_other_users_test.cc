// A volume shared with other users (allow_other), through the kernel: each
// other user sees only the files it could reach where they live, in every
// listing and look-up, while the one who mounted (here root) sees them all.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/id3_writer.h"
#include "tests/test_support.h"
#include "tests/test_support_linux.h"
#include "tests/volume_fixture.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kBand = 1234;

// Who looks: the one who mounted, or user nobody with some groups.
struct Looker {
  const char* name;
  bool isNobody;
  std::vector<gid_t> groups;
};
const Looker kRoot{"root", false, {}};
const Looker kStranger{"nobody", true, {}};
const Looker kBandMember{"nobody in the band's group", true, {kBand}};

// Runs `body` as `looker`, in a child process when that is another user.
std::string as(const Looker& looker, const std::function<std::string()>& body) {
  if (!looker.isNobody) return body();
  return inChildProcess([&] {
    if (::setgroups(looker.groups.size(), looker.groups.data()) != 0 || ::setgid(kNobody) != 0 ||
        ::setuid(kNobody) != 0) {
      return std::string("cannot become user nobody: ") + std::strerror(errno);
    }
    return body();
  });
}

// `names` sorted, one a line, as sortedNames() gives them.
std::string sortedLines(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string lines;
  for (const std::string& name : names) lines += name + "\n";
  return lines;
}

// The names `path` lists, sorted, one a line; or "!" and the error.
std::string sortedNames(const std::string& path) {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return "!" + std::string(std::strerror(errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(folder);
  if (error != 0) return "!" + std::string(std::strerror(error));
  return sortedLines(names);
}

// "file", "folder", or "!" and the error of stat.
std::string kindOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "!" + std::string(std::strerror(errno));
  return S_ISDIR(status.st_mode) ? "folder" : "file";
}

class OtherUsersTest : public VolumeFixture {
 protected:
  void SetUp() override {
    VolumeFixture::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be another user and own folders";
    // The music folder open to all on the way, whatever the umask made of
    // it: what is shut is shut by the test.
    for (const std::string& path :
         {workspace_.root(), drives(), drives() + "/c:", workspace_.musicFolder()}) {
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    }
    // Each file carries the same tags, so that tag folders are the same
    // whichever of them one sees.
    const auto tagged = [](const std::string& title, const std::string& genre) {
      return Id3v2Writer(3).text("TIT2", title).text("TPE1", "Nordlys").text("TCON", genre).bytes();
    };
    const std::string music = workspace_.musicFolder();
    workspace_.addMusicFile("top.mp3", tagged("Top", "Rock"));
    workspace_.addMusicFile("open/open.mp3", tagged("Open", "Jazz"));
    workspace_.addMusicFile("shut/shut.mp3", tagged("Shut", "Jazz"));
    workspace_.addMusicFile("band/band.mp3", tagged("Band", "Jazz"));
    ASSERT_EQ(::chmod((music + "/shut").c_str(), 0700), 0);
    ASSERT_EQ(::chown((music + "/band").c_str(), 0, kBand), 0);
    ASSERT_EQ(::chmod((music + "/band").c_str(), 0710), 0);
    // A link in the music folder to a folder outside it that only root may
    // enter: what it catalogues is root's alone too.
    const std::string outside = workspace_.root() + "/outside";
    fs::create_directories(outside);
    ASSERT_EQ(::chmod(outside.c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(outside + "/far.mp3", tagged("Far", "Jazz")));
    ASSERT_EQ(::symlink(outside.c_str(), (music + "/elsewhere").c_str()), 0);
  }

  void mountShared(bool playable) {
    ScopedEnvironmentVariable shared("KESTRO_ALLOW_OTHER", "1");
    if (playable) {
      mount({"--playable", "c:\\music", "m", "2"});
    } else {
      mount({"c:\\music", "m", "2"});
    }
  }
};

// Whoever lists first, each is shown what it may see: the kernel keeps no
// listing of one for another. Tag folders are shown to all.
TEST_F(OtherUsersTest, EachUserListsOnlyTheFilesItCouldReach) {
  const std::vector<std::string> tags = {"artist", "genre", "title"};
  const auto withTags = [&](std::vector<std::string> names) {
    names.insert(names.end(), tags.begin(), tags.end());
    return sortedLines(names);
  };
  const std::string everything =
      withTags({"band.mp3", "far.mp3", "open.mp3", "shut.mp3", "top.mp3"});
  // The files of genre Jazz, and the tags the path does not name.
  const std::string jazz =
      sortedLines({"band.mp3", "far.mp3", "open.mp3", "shut.mp3", "artist", "title"});
  struct Case {
    const char* path;
    const Looker& looker;
    std::string names;
  };
  const Case cases[] = {
      {"/", kRoot, everything},
      {"/", kStranger, withTags({"open.mp3", "top.mp3"})},
      {"/", kBandMember, withTags({"band.mp3", "open.mp3", "top.mp3"})},
      {"/", kRoot, everything},
      {"/genre=Jazz", kRoot, jazz},
      {"/genre=Jazz", kStranger, sortedLines({"open.mp3", "artist", "title"})},
      {"/genre=Jazz", kBandMember, sortedLines({"band.mp3", "open.mp3", "artist", "title"})},
      {"/genre=Jazz", kRoot, jazz},
      {"/genre=Jazz/artist=Nordlys", kStranger, sortedLines({"open.mp3", "title"})},
  };
  for (const bool playable : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(mountShared(playable));
    for (const Case& c : cases) {
      EXPECT_EQ(as(c.looker, [&] { return sortedNames(volumePath(c.path)); }), c.names)
          << c.path << " listed by " << c.looker.name << (playable ? ", playable" : "");
    }
    stopProgram();
  }
}

// A name that is not shown is not found either, even once the one who
// mounted has looked it up and the kernel holds it.
TEST_F(OtherUsersTest, ANameNotShownIsNotFound) {
  ASSERT_NO_FATAL_FAILURE(mountShared(true));
  const std::string absent = "!" + std::string(std::strerror(ENOENT));
  struct Case {
    const char* path;
    const Looker& looker;
    std::string kind;
  };
  const Case cases[] = {
      {"/shut.mp3", kRoot, "file"},
      {"/shut.mp3", kStranger, absent},
      {"/genre=Jazz/shut.mp3", kStranger, absent},
      {"/far.mp3", kStranger, absent},
      {"/far.mp3", kBandMember, absent},
      {"/band.mp3", kStranger, absent},
      {"/band.mp3", kBandMember, "file"},
      {"/genre=Jazz/band.mp3", kBandMember, "file"},
      {"/open.mp3", kStranger, "file"},
      {"/genre=Jazz/open.mp3", kStranger, "file"},
      {"/genre=Jazz", kStranger, "folder"},
      {"/far.mp3", kRoot, "file"},
      {"/band.mp3", kRoot, "file"},
  };
  // Twice: the second time the kernel has held every name the first
  // looked up.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(as(c.looker, [&] { return kindOf(volumePath(c.path)); }), c.kind)
          << c.path << " looked up by " << c.looker.name << " in round " << round;
    }
  }
}

}  // namespace
}  // namespace kestro::testing
