// Refresh tests that need what only Linux offers: inotify, another user,
// fork and SIGKILL.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "catalogue/database_wrapper.h"
#include "tests/name_swapper_linux.h"
#include "tests/open_watch_linux.h"
#include "tests/test_support.h"
#include "tests/test_support_linux.h"

namespace kestro {
namespace {

using testing::buildCatalogue;
using testing::captureStandardError;
using testing::catalogueWithoutKeys;
using testing::OpenWatch;
using testing::queryRows;
using testing::refreshCatalogue;
using testing::taggedFile;
using testing::TempWorkspace;
using Rows = std::vector<std::string>;

TEST(RefreshTest, OnlyFilesThatChangedAreOpened) {
  TempWorkspace workspace;
  for (const char* name : {"same.mp3", "retagged.mp3", "untagged.txt"}) {
    workspace.addMusicFile(name, taggedFile(name, "Foo"));
  }
  buildCatalogue();
  workspace.addMusicFile("retagged.mp3", taggedFile("Retagged again", "Foo"));
  workspace.addMusicFile("new.mp3", taggedFile("New", "Foo"));
  OpenWatch watch;
  for (const char* name : {"same.mp3", "retagged.mp3", "new.mp3", "untagged.txt"}) {
    ASSERT_TRUE(watch.watch(workspace.musicFolder() + "/" + name, name));
  }
  refreshCatalogue();
  std::vector<std::string> opened = watch.opened();
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (Rows{"new.mp3", "retagged.mp3"}));
  EXPECT_EQ(queryRows("SELECT value FROM tag_title ORDER BY fileId"),
            (Rows{"Retagged again", "same.mp3", "untagged.txt", "New"}));
}

// A writer of the music folder may put a FIFO or a device at a file's name
// at any moment: between the refresh's look at the name and its reader's
// open, or within the reader's own look and open. Opening either could act
// on it, so whatever stands at the name then, only a regular file is
// opened.
TEST(RefreshTest, AFifoOrDeviceSwappedInForAFileIsNeverOpened) {
  const std::string unknowable = testing::whyOpensCannotBeToldFromLooks();
  if (!unknowable.empty()) GTEST_SKIP() << unknowable;
  TempWorkspace workspace;
  workspace.addMusicFile("other.mp3", taggedFile("Other", "Foo"));
  testing::NameSwapper swapper(workspace.musicFolder() + "/swap.mp3", workspace.root() + "/kept",
                               taggedFile("Swap", "Foo"));
  ASSERT_EQ(swapper.problem(), "");
  buildCatalogue();
  OpenWatch watch;
  ASSERT_TRUE(watchWhatIsSwappedIn(watch, swapper));
  swapper.start();
  std::vector<std::string> opened;
  std::size_t refreshes = 0;
  const auto swappingEnds = std::chrono::steady_clock::now() + testing::kSwappingTime;
  while (swapper.swapping() &&
         (std::chrono::steady_clock::now() < swappingEnds || swapper.rounds() == 0)) {
    captureStandardError([] { DatabaseWrapper wrapper(CurrentCatalogue::kRefresh); });
    ++refreshes;
    const std::vector<std::string> more = watch.opened();
    opened.insert(opened.end(), more.begin(), more.end());
  }
  swapper.stop();
  ASSERT_EQ(swapper.problem(), "");
  const std::vector<std::string> more = watch.opened();
  opened.insert(opened.end(), more.begin(), more.end());
  EXPECT_EQ(opened, Rows{}) << "in " << refreshes << " refreshes while " << swapper.rounds()
                            << " rounds of swaps went by";
}

// Root reads any folder; an ordinary user may not read this one.
bool asAnOrdinaryUser() {
  return ::geteuid() != 0 ||
         (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
}

// A folder that cannot be read is not seen: its files are not gone.
TEST(RefreshTest, FilesOfAFolderThatCannotBeReadStay) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("locked/b.mp3", taggedFile("B", "Bar"));
  workspace.addMusicFile("locked/deeper/c.mp3", taggedFile("C", "Bar"));
  buildCatalogue();
  const Rows before = queryRows("SELECT * FROM files ORDER BY key");
  workspace.addMusicFile("d.mp3", taggedFile("D", "Foo"));
  std::string trace;
  const std::string failure = testing::inChildProcess([&] {
    if (::chmod(".", 0777) != 0 || ::chmod("files.db", 0666) != 0 ||
        ::chmod((workspace.musicFolder() + "/locked").c_str(), 0) != 0 || !asAnOrdinaryUser()) {
      return std::string("the child could not be limited");
    }
    std::string childFailure;
    const std::string childTrace = captureStandardError([&] {
      DatabaseWrapper wrapper(CurrentCatalogue::kRefresh);
      childFailure = wrapper.failure();
    });
    return childFailure + childTrace.substr(childTrace.find("kestro: "));
  });
  ::chmod((workspace.musicFolder() + "/locked").c_str(), 0755);
  EXPECT_EQ(failure,
            "kestro: cannot read the folder c:\\test\\locked\\: Permission denied; its files stay in "
            "the catalogue as they were\n"
            "kestro: 1 folder of the music folder could not be read; the files in it stay in the "
            "catalogue as they were\n"
            "<-  DatabaseWrapper::refresh()\n"
            "<-  DatabaseWrapper::DatabaseWrapper()\n"
            "->  DatabaseWrapper::~DatabaseWrapper()\n"
            "<-  DatabaseWrapper::~DatabaseWrapper()\n");
  Rows after = before;
  after.push_back("4|d.mp3|c:\\test\\|(null),title,artist");
  EXPECT_EQ(queryRows("SELECT * FROM files ORDER BY key"), after);
}

// Starts a refresh in a child process and kills it with SIGKILL once
// `killAfter` has passed since it began. Returns whether the kill landed
// before the refresh finished.
bool killRefreshAfter(std::chrono::microseconds killAfter) {
  return testing::killAfterTraceLine([] { DatabaseWrapper wrapper(CurrentCatalogue::kRefresh); },
                            "->  DatabaseWrapper::refresh()", killAfter);
}

// What a kill left, once SQLite has played back what it left half-done
// (as the next start does when it opens the catalogue).
Rows catalogueAfterAKill() {
  sqlite3* db = nullptr;
  sqlite3_open("files.db", &db);
  sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return catalogueWithoutKeys();
}

TEST(RefreshTest, ARefreshKilledAtAnyMomentLeavesTheOldCatalogueOrTheNewOne) {
  TempWorkspace workspace;
  constexpr int kFiles = 3000;
  const auto path = [](int i) { return "folder" + std::to_string(i % 30) + "/" + std::to_string(i) + ".mp3"; };
  for (int i = 0; i < kFiles; ++i) workspace.addMusicFile(path(i), taggedFile("T" + std::to_string(i), "A"));
  buildCatalogue();
  // A third of the files gone, a third retagged, as many new.
  for (int i = 0; i < kFiles; i += 3) {
    std::filesystem::remove(workspace.musicFolder() + "/" + path(i));
    workspace.addMusicFile(path(i + 1), taggedFile("Retagged " + std::to_string(i), "B"));
    workspace.addMusicFile("new/" + std::to_string(i) + ".mp3", taggedFile("N" + std::to_string(i), "C"));
  }
  const Rows old = catalogueWithoutKeys();
  std::filesystem::copy_file("files.db", "old.db");
  // The quicker of two refreshes from the old catalogue.
  auto whole = std::chrono::microseconds::max();
  Rows refreshed;
  for (int warm = 0; warm < 2; ++warm) {
    std::filesystem::copy_file("old.db", "files.db", std::filesystem::copy_options::overwrite_existing);
    const auto start = std::chrono::steady_clock::now();
    refreshCatalogue();
    whole = std::min(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start));
    refreshed = catalogueWithoutKeys();
  }
  ASSERT_NE(old, refreshed);
  std::filesystem::remove("files.db");
  buildCatalogue();
  ASSERT_EQ(refreshed, catalogueWithoutKeys());

  int killedMidway = 0;
  for (int trial = 0; trial < 10; ++trial) {
    std::filesystem::copy_file("old.db", "files.db", std::filesystem::copy_options::overwrite_existing);
    const bool killed = killRefreshAfter(whole * trial / 10);
    killedMidway += killed ? 1 : 0;
    const Rows left = catalogueAfterAKill();
    EXPECT_TRUE(left == old || left == refreshed) << "trial " << trial;
    if (trial == 0) {
      EXPECT_EQ(left, old);
    }
    // The next refresh finishes the work.
    refreshCatalogue();
    EXPECT_EQ(catalogueWithoutKeys(), refreshed) << "trial " << trial;
  }
  std::cout << killedMidway << " of 10 kills landed before the refresh ended\n";
}

}  // namespace
}  // namespace kestro
