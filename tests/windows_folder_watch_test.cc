// The Windows watch of the music folder (ReadDirectoryChangesW on its
// subtree), as the system reports: what it says of files and folders made,
// moved and deleted anywhere below, and that a follower built on it brings
// a file added while it runs into the catalogue.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/follow/catalogue_follower.h"
#include "platform/folder_watch.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::buildCatalogue;
using testing::queryRows;
using testing::taggedFile;
using testing::TempWorkspace;
using Kind = WatchedChange::Kind;
using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;

// Waits (generously) until the watch has reported `wanted`; returns all it
// reported until then.
std::vector<WatchedChange> waitFor(FolderWatch& watch, const std::function<bool(const WatchedChange&)>& wanted) {
  std::vector<WatchedChange> seen;
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<WatchedChange> changes;
    EXPECT_NE(watch.wait(200, changes), FolderWatch::Outcome::kStopped);
    seen.insert(seen.end(), changes.begin(), changes.end());
    if (std::any_of(changes.begin(), changes.end(), wanted)) return seen;
  }
  ADD_FAILURE() << "not reported in time";
  return seen;
}

TEST(WindowsFolderWatchTest, ReportsChangesAnywhereBelowTheMusicFolder) {
  TempWorkspace workspace;
  workspace.addMusicFile("sub/deeper/old.mp3", taggedFile("Old", "Foo"));
  const std::string music = workspace.musicFolder();
  const auto watch = makeFolderWatch();
  ASSERT_TRUE(watch->available()) << watch->problem();
  ASSERT_FALSE(watch->watch("c:\\test\\"));
  ASSERT_FALSE(watch->watch("c:\\test\\sub\\"));
  ASSERT_FALSE(watch->watch("c:\\test\\sub\\deeper\\"));

  // wine watches the folders below the top only once something opened
  // them, so what happens there goes unreported under it; Windows reports
  // the whole subtree.
  const bool underWine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  struct Case {
    const char* name;
    std::function<void()> act;
    WatchedChange expected;
    bool belowTheTop = true;
  };
  const Case cases[] = {
      {"a file made at the top",
       [&] { workspace.addMusicFile("top.mp3", taggedFile("Top", "Foo")); },
       {"c:\\test\\", "top.mp3", Kind::kMade, false}, false},
      {"a file made in a subfolder",
       [&] { workspace.addMusicFile("sub/deeper/new.mp3", taggedFile("New", "Foo")); },
       {"c:\\test\\sub\\deeper\\", "new.mp3", Kind::kMade, false}},
      // Whole under its new name; one moved in from outside the watched
      // tree is reported as made.
      {"a file renamed",
       [&] { std::filesystem::rename(music + "/sub/deeper/new.mp3", music + "/sub/deeper/renamed.mp3"); },
       {"c:\\test\\sub\\deeper\\", "renamed.mp3", Kind::kWritten, false}},
      {"a folder made", [&] { std::filesystem::create_directory(music + "/made"); },
       {"c:\\test\\", "made", Kind::kMade, true}, false},
      {"a file renamed at the top",
       [&] { std::filesystem::rename(music + "/top.mp3", music + "/renamed top.mp3"); },
       {"c:\\test\\", "renamed top.mp3", Kind::kWritten, false}, false},
      {"a file deleted at the top", [&] { std::filesystem::remove(music + "/renamed top.mp3"); },
       {"c:\\test\\", "renamed top.mp3", Kind::kGone, false}, false},
      {"a file deleted", [&] { std::filesystem::remove(music + "/sub/deeper/old.mp3"); },
       {"c:\\test\\sub\\deeper\\", "old.mp3", Kind::kGone, false}},
      // Known to be a folder only because it was watched.
      {"a watched folder deleted", [&] { std::filesystem::remove_all(music + "/sub/deeper"); },
       {"c:\\test\\sub\\", "deeper", Kind::kGone, true}},
  };
  for (const Case& c : cases) {
    if (underWine && c.belowTheTop) {
      std::printf("[ skipped  ] %s: wine does not report it\n", c.name);
      continue;
    }
    c.act();
    const WatchedChange& e = c.expected;
    const auto seen = waitFor(*watch, [&](const WatchedChange& change) {
      return change.folder == e.folder && change.name == e.name && change.kind == e.kind;
    });
    const auto found = std::find_if(seen.begin(), seen.end(), [&](const WatchedChange& change) {
      return change.folder == e.folder && change.name == e.name && change.kind == e.kind;
    });
    std::string reported;
    for (const WatchedChange& change : seen) {
      reported += " " + change.folder + change.name + "/" + std::to_string(static_cast<int>(change.kind));
    }
    ASSERT_NE(found, seen.end()) << c.name << ", reported:" << reported;
    EXPECT_EQ(found->isFolder, e.isFolder) << c.name;
  }
  watch->stop();
  std::vector<WatchedChange> none;
  EXPECT_EQ(watch->wait(-1, none), FolderWatch::Outcome::kStopped);
}

TEST(WindowsFolderWatchTest, AFollowerCataloguesAFileAddedWhileItRuns) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  buildCatalogue();
  {
    CatalogueFollower follower(std::filesystem::absolute("files.db").string(), nullptr);
    follower.start();
    workspace.addMusicFile("sub/b.mp3", taggedFile("B", "Bar"));
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < until) {
      seen = !queryRows("SELECT key FROM files WHERE filename = 'b.mp3'").empty();
      if (!seen) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(seen);
  }
}

// Moved away with a new one made in its place, or deleted and made again:
// the follower takes up the new folder, as far as the system reports.
TEST(WindowsFolderWatchTest, AFollowerFollowsTheMusicFolderMadeAnew) {
  struct Case {
    const char* name;
    std::function<void(const std::string& music, const std::string& away)> replace;
  };
  const Case cases[] = {
      {"moved away", [](const std::string& music, const std::string& away) { std::filesystem::rename(music, away); }},
      {"deleted", [](const std::string& music, const std::string&) { std::filesystem::remove_all(music); }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    TempWorkspace workspace;
    workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
    buildCatalogue();
    CatalogueFollower follower(std::filesystem::absolute("files.db").string(), nullptr);
    follower.start();
    each.replace(workspace.musicFolder(), workspace.root() + "/away");
    std::filesystem::create_directory(workspace.musicFolder());
    workspace.addMusicFile("b.mp3", taggedFile("B", "Bar"));
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    std::vector<std::string> files;
    while (std::chrono::steady_clock::now() < until) {
      files = queryRows("SELECT filename FROM files ORDER BY filename");
      if (files == std::vector<std::string>{"b.mp3"}) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(files, std::vector<std::string>{"b.mp3"});
  }
}

}  // namespace
}  // namespace kestro
