#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host_folders.h"
#include "platform/linux/folder_reach.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::TempWorkspace;
using namespace std::chrono_literals;

const Caller kNobody{65534, 65534, {}};
constexpr gid_t kBand = 1234;

// A folder of the music folder, made with `mode` and group `group`.
void makeFolder(const std::string& path, mode_t mode, gid_t group = 0) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  if (group != 0) {
    ASSERT_EQ(::chown(path.c_str(), ::geteuid(), group), 0) << path;
  }
}

class FolderReachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open to all on the way, whatever the umask made of them.
    const std::string drives = workspace_.root() + "/drives";
    for (const std::string& path :
         {workspace_.root(), drives, drives + "/c:", workspace_.musicFolder()}) {
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    }
  }

  std::uint32_t number(const std::string& windowsFolder) { return hostFolderNumber(windowsFolder); }

  TempWorkspace workspace_;
};

// A folder is as far as its way: every folder on the way from "/" must let
// the caller pass, judged where its links lead, by the caller's class.
TEST_F(FolderReachTest, AFolderIsReachedOnlyThroughFoldersThatLetTheCallerPass) {
  const std::string music = workspace_.musicFolder();
  const std::string outside = workspace_.root() + "/outside";
  makeFolder(music + "/open", 0755);
  makeFolder(music + "/shut", 0700);
  makeFolder(music + "/shut/deeper", 0755);
  makeFolder(music + "/passable", 0711);
  const bool mayChown = ::geteuid() == 0;
  if (mayChown) makeFolder(music + "/band", 0710, kBand);
  makeFolder(outside, 0700);
  makeFolder(outside + "/open", 0755);
  ASSERT_EQ(::symlink(outside.c_str(), (music + "/link to shut").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/open").c_str(), (music + "/link into shut").c_str()), 0);
  ASSERT_EQ(::symlink((music + "/open").c_str(), (outside + "/back").c_str()), 0);

  struct Case {
    const char* folder;
    Caller caller;
    bool mayReach;
    bool everyoneMayReach;
  };
  std::vector<Case> cases = {
      {"c:\\test\\", kNobody, true, true},
      {"c:\\test\\open\\", kNobody, true, true},
      {"c:\\test\\shut\\", kNobody, false, false},
      {"c:\\test\\shut\\deeper\\", kNobody, false, false},
      {"c:\\test\\passable\\", kNobody, true, true},
      {"c:\\test\\link to shut\\", kNobody, false, false},
      {"c:\\test\\link into shut\\", kNobody, false, false},
      // Judged where it leads, not by the way the catalogue took.
      {"c:\\test\\link to shut\\back\\", kNobody, true, true},
      {"c:\\test\\gone\\", kNobody, false, false},
      {"c:\\test\\shut\\", Caller{0, 0, {}}, true, false},
  };
  if (mayChown) {
    cases.push_back({"c:\\test\\band\\", kNobody, false, false});
    cases.push_back({"c:\\test\\band\\", Caller{65534, 65534, {100, kBand}}, true, false});
    cases.push_back({"c:\\test\\band\\", Caller{65534, kBand, {}}, true, false});
  }
  FolderReach reach(1h);
  for (const Case& c : cases) {
    const std::uint32_t folder = number(c.folder);
    EXPECT_EQ(reach.mayReach(c.caller, folder), c.mayReach) << c.folder << " by " << c.caller.user;
    EXPECT_EQ(reach.everyoneMayReach(folder), c.everyoneMayReach) << c.folder;
  }
  EXPECT_FALSE(reach.mayReach(kNobody, 0));
}

// An answer is kept for its lifetime, so that a listing asks once per
// folder; a folder shut meanwhile is shut once the answer expires, or at
// once when the answers are forgotten.
TEST_F(FolderReachTest, AnAnswerIsKeptForItsLifetimeOnly) {
  const std::string folder = workspace_.musicFolder() + "/album";
  makeFolder(folder, 0755);
  FolderReach::Clock::time_point now{};
  FolderReach reach(3s, [&] { return now; });
  const std::uint32_t album = number("c:\\test\\album\\");
  const Caller groupMember{65534, 65534, {kBand}};
  ASSERT_TRUE(reach.mayReach(kNobody, album));
  ASSERT_TRUE(reach.mayReach(groupMember, album));
  ASSERT_TRUE(reach.everyoneMayReach(album));

  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  now += 2s;
  EXPECT_TRUE(reach.mayReach(kNobody, album));
  EXPECT_TRUE(reach.everyoneMayReach(album));
  now += 2s;
  EXPECT_FALSE(reach.mayReach(kNobody, album));
  EXPECT_FALSE(reach.everyoneMayReach(album));
  // Each caller's answer is its own.
  EXPECT_FALSE(reach.mayReach(groupMember, album));

  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_FALSE(reach.mayReach(kNobody, album));
  reach.forget();
  EXPECT_TRUE(reach.mayReach(kNobody, album));
  EXPECT_TRUE(reach.everyoneMayReach(album));
}

TEST(HostFolderNumberTest, OneNumberPerFolderLeadingBackToIt) {
  const std::vector<std::string> folders = {"c:\\test\\a\\", "c:\\test\\b\\", "c:\\test\\"};
  std::vector<std::uint32_t> numbers;
  for (const auto& folder : folders) numbers.push_back(hostFolderNumber(folder));
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_NE(numbers[i], 0u) << folders[i];
    EXPECT_EQ(hostFolderNumber(folders[i]), numbers[i]) << folders[i];
    EXPECT_EQ(hostFolderOfNumber(numbers[i]), folders[i]);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(numbers[i], numbers[j]) << folders[i];
  }
  EXPECT_EQ(hostFolderOfNumber(0), std::nullopt);
}

}  // namespace
}  // namespace kestro
