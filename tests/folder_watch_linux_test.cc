// Linux's two watches of the music folder, inotify and fanotify, against a
// real folder: what each reports of files and folders written, made, deleted
// and moved, under which path, and what it leaves out; and how the watch the
// program makes moves from fanotify to inotify where fanotify cannot watch.
// Every wait polls up to a generous deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder_watch.h"
#include "platform/linux/folder_watches.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::TempWorkspace;
using Kind = WatchedChange::Kind;
using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;

struct Backing {
  const char* name;
  std::unique_ptr<FolderWatch> (*make)();
};

std::string describe(const std::vector<WatchedChange>& changes) {
  static const char* const kKinds[] = {"written", "made", "active", "gone"};
  std::string text;
  for (const WatchedChange& change : changes) {
    text += "\n  " + change.folder + change.name + " " + kKinds[static_cast<int>(change.kind)] +
            (change.isFolder ? " folder" : "");
  }
  return text.empty() ? " nothing" : text;
}

bool same(const WatchedChange& a, const WatchedChange& b) {
  return a.folder == b.folder && a.name == b.name && a.kind == b.kind && a.isFolder == b.isFolder;
}

// Whether `wanted` were reported in this order, among others.
bool reportedInOrder(const std::vector<WatchedChange>& seen,
                     const std::vector<WatchedChange>& wanted) {
  auto next = wanted.begin();
  for (const WatchedChange& change : seen) {
    if (next != wanted.end() && same(change, *next)) ++next;
  }
  return next == wanted.end();
}

// Waits until the watch has reported `wanted`, in order; returns all it
// reported until then, or until the deadline.
std::vector<WatchedChange> waitForAll(FolderWatch& watch,
                                      const std::vector<WatchedChange>& wanted) {
  std::vector<WatchedChange> seen;
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!reportedInOrder(seen, wanted) && std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(watch.wait(200, seen), FolderWatch::Outcome::kChanges);
  }
  return seen;
}

void writeFile(const std::string& path) {
  std::ofstream(path) << "audio";
}

void symlink(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// A folder on another file system than the test's own, where one is at hand.
class ForeignFolder {
 public:
  ForeignFolder() {
    std::string name = "/dev/shm/kestro-watch-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~ForeignFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class LinuxFolderWatchTest : public ::testing::TestWithParam<Backing> {
 protected:
  void SetUp() override {
    watch_ = GetParam().make();
    if (!watch_->available())
      GTEST_SKIP() << GetParam().name << " cannot be used here: " << watch_->problem();
  }

  std::string music(const std::string& relative) const {
    return workspace_.musicFolder() + "/" + relative;
  }

  TempWorkspace workspace_;
  std::unique_ptr<FolderWatch> watch_;
};

TEST_P(LinuxFolderWatchTest, ReportsWhatHappensInTheFoldersAdded) {
  ForeignFolder foreign;
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // made first, then added
    std::function<void()> act;
    std::vector<WatchedChange> expected;
  };
  int held = -1;
  const std::vector<Case> cases = {
      {"a file written and closed",
       {"a"},
       [&] { writeFile(music("a/new.mp3")); },
       {{"c:\\test\\a\\", "new.mp3", Kind::kMade, false},
        {"c:\\test\\a\\", "new.mp3", Kind::kWritten, false}}},
      // Still open: being written, not complete.
      {"a file made and written, still open",
       {"a"},
       [&] {
         held = ::open(music("a/open.mp3").c_str(), O_WRONLY | O_CREAT, 0644);
         ASSERT_GE(held, 0);
         ASSERT_EQ(::write(held, "audio", 5), 5);
       },
       {{"c:\\test\\a\\", "open.mp3", Kind::kMade, false},
        {"c:\\test\\a\\", "open.mp3", Kind::kActive, false}}},
      {"a file deleted",
       {"a"},
       [&] {
         writeFile(music("a/old.mp3"));
         std::filesystem::remove(music("a/old.mp3"));
       },
       {{"c:\\test\\a\\", "old.mp3", Kind::kGone, false}}},
      {"a file renamed within its folder",
       {"a"},
       [&] {
         writeFile(music("a/before.mp3"));
         std::filesystem::rename(music("a/before.mp3"), music("a/after.mp3"));
       },
       {{"c:\\test\\a\\", "before.mp3", Kind::kGone, false},
        {"c:\\test\\a\\", "after.mp3", Kind::kWritten, false}}},
      {"a folder made",
       {"a"},
       [&] { std::filesystem::create_directory(music("a/made")); },
       {{"c:\\test\\a\\", "made", Kind::kMade, true}}},
      {"a watched folder renamed",
       {"a", "a/sub"},
       [&] { std::filesystem::rename(music("a/sub"), music("a/renamed")); },
       {{"c:\\test\\a\\", "sub", Kind::kGone, true},
        {"c:\\test\\a\\", "renamed", Kind::kWritten, true}}},
      {"a watched folder deleted",
       {"a", "a/sub"},
       [&] { std::filesystem::remove(music("a/sub")); },
       {{"c:\\test\\a\\", "sub", Kind::kGone, true}}},
      // Told before the first reports are read, which the kernel may merge.
      {"a watched folder deleted and made again",
       {"a", "a/sub"},
       [&] {
         std::filesystem::remove(music("a/sub"));
         std::filesystem::create_directory(music("a/sub"));
       },
       {{"c:\\test\\a\\", "sub", Kind::kGone, true}, {"c:\\test\\a\\", "sub", Kind::kMade, true}}},
      {"a file made and deleted",
       {"a"},
       [&] {
         writeFile(music("a/brief.mp3"));
         std::filesystem::remove(music("a/brief.mp3"));
       },
       {{"c:\\test\\a\\", "brief.mp3", Kind::kWritten, false},
        {"c:\\test\\a\\", "brief.mp3", Kind::kGone, false}}},
      // A link to a folder is a folder to the scan.
      {"a link to a folder made",
       {"a", "b"},
       [&] { symlink("../b", music("a/link")); },
       {{"c:\\test\\a\\", "link", Kind::kMade, true}}},
      {"a folder added under two paths",
       {"a"},
       [&] {
         symlink("a", music("link"));
         ASSERT_FALSE(watch_->watch("c:\\test\\link\\"));
         writeFile(music("a/both.mp3"));
       },
       {{"c:\\test\\a\\", "both.mp3", Kind::kWritten, false},
        {"c:\\test\\link\\", "both.mp3", Kind::kWritten, false}}},
      {"a folder on another file system, through a link",
       {"a"},
       [&] {
         symlink(foreign.path().empty() ? music("a") : foreign.path(), music("away"));
         ASSERT_FALSE(watch_->watch("c:\\test\\away\\"));
         writeFile(music("away/far.mp3"));
       },
       {{"c:\\test\\away\\", "far.mp3", Kind::kWritten, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case in a music folder of its own, which music() then names.
    TempWorkspace fresh;
    watch_ = GetParam().make();
    for (const std::string& folder : c.folders) {
      std::filesystem::create_directories(music(folder));
      std::string windowsFolder = "c:\\test\\" + folder + "\\";
      std::replace(windowsFolder.begin(), windowsFolder.end(), '/', '\\');
      ASSERT_FALSE(watch_->watch(windowsFolder)) << windowsFolder;
    }
    ASSERT_NO_FATAL_FAILURE(c.act());
    const std::vector<WatchedChange> seen = waitForAll(*watch_, c.expected);
    EXPECT_TRUE(reportedInOrder(seen, c.expected))
        << "wanted in this order:" << describe(c.expected) << "\nreported:" << describe(seen);
    // What the caller does with an entry follows the last report of it.
    for (const WatchedChange& wanted : c.expected) {
      const auto last = std::find_if(seen.rbegin(), seen.rend(), [&](const WatchedChange& change) {
        return change.folder == wanted.folder && change.name == wanted.name;
      });
      const auto lastWanted =
          std::find_if(c.expected.rbegin(), c.expected.rend(), [&](const WatchedChange& change) {
            return change.folder == wanted.folder && change.name == wanted.name;
          });
      if (last != seen.rend()) {
        EXPECT_TRUE(same(*last, *lastWanted)) << "last reported:" << describe({*last});
      }
    }
    if (held >= 0) ::close(held);
    held = -1;
  }
}

// What happens outside the folders added is left out, also where the
// system sees a whole file system.
TEST_P(LinuxFolderWatchTest, LeavesOutFoldersNotAddedOrForgotten) {
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  for (const char* folder :
       {"top", "top/watched", "top/forgotten", "top/forgotten/below", "sibling"}) {
    std::filesystem::create_directories(music(folder));
  }
  for (const char* folder : {"c:\\test\\top\\", "c:\\test\\top\\watched\\",
                             "c:\\test\\top\\forgotten\\", "c:\\test\\top\\forgotten\\below\\"}) {
    ASSERT_FALSE(watch_->watch(folder)) << folder;
  }
  watch_->forgetBelow("c:\\test\\top\\forgotten\\");
  EXPECT_FALSE(watch_->watches("c:\\test\\top\\forgotten\\"));
  EXPECT_FALSE(watch_->watches("c:\\test\\top\\forgotten\\below\\"));
  EXPECT_TRUE(watch_->watches("c:\\test\\top\\"));
  const std::vector<Case> cases = {
      {"a file written in a sibling never added", [&] { writeFile(music("sibling/x.mp3")); }},
      {"a file written in a forgotten folder", [&] { writeFile(music("top/forgotten/x.mp3")); }},
      {"a file written below a forgotten folder",
       [&] { writeFile(music("top/forgotten/below/x.mp3")); }},
      {"a folder made in a sibling never added",
       [&] { std::filesystem::create_directory(music("sibling/x")); }},
  };
  int marker = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    // Reports come in the order things happened: once the marker is told,
    // what came before it would have been too.
    const std::string name = "marker " + std::to_string(++marker) + ".mp3";
    writeFile(music("top/watched/" + name));
    const std::vector<WatchedChange> seen =
        waitForAll(*watch_, {{"c:\\test\\top\\watched\\", name, Kind::kWritten, false}});
    EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const WatchedChange& change) {
      return change.name == "x.mp3" || change.name == "x";
    })) << describe(seen);
  }
}

TEST_P(LinuxFolderWatchTest, StopWakesAWaitWithoutLimit) {
  ASSERT_FALSE(watch_->watch("c:\\test\\"));
  auto waited = std::async(std::launch::async, [&] {
    // fanotify reports the whole file system, so another program writing
    // on it may end a wait before the stop does; the stop ends the next.
    FolderWatch::Outcome outcome;
    do {
      std::vector<WatchedChange> changes;
      outcome = watch_->wait(-1, changes);
    } while (outcome != FolderWatch::Outcome::kStopped);
    return outcome;
  });
  watch_->stop();
  ASSERT_EQ(waited.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(waited.get(), FolderWatch::Outcome::kStopped);
  // And a wait after the stop returns at once.
  std::vector<WatchedChange> changes;
  EXPECT_EQ(watch_->wait(-1, changes), FolderWatch::Outcome::kStopped);
}

std::optional<long> queueLimit(const std::string& file) {
  std::ifstream limit(file);
  long events = 0;
  if (!(limit >> events)) return std::nullopt;
  return events;
}

// More events than the kernel queues while nobody reads: it drops some and
// says so, and the watch tells its caller that anything may have changed.
TEST_P(LinuxFolderWatchTest, AQueueOverflowIsReportedAsLostEvents) {
  const std::string limitFile =
      std::string("/proc/sys/fs/") + GetParam().name + "/max_queued_events";
  const std::optional<long> limit = queueLimit(limitFile);
  if (!limit || *limit > 100000)
    GTEST_SKIP() << "the queue of " << limitFile << " is too long to fill";
  std::filesystem::create_directories(music("many"));
  ASSERT_FALSE(watch_->watch("c:\\test\\many\\"));
  for (long i = 0; i <= *limit; ++i) {
    const std::string path = music("many/" + std::to_string(i));
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(made, 0) << path;
    ::close(made);
  }
  std::vector<WatchedChange> changes;
  FolderWatch::Outcome outcome = FolderWatch::Outcome::kChanges;
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (outcome == FolderWatch::Outcome::kChanges && std::chrono::steady_clock::now() < until) {
    changes.clear();
    outcome = watch_->wait(200, changes);
  }
  EXPECT_EQ(outcome, FolderWatch::Outcome::kLostEvents);
}

INSTANTIATE_TEST_SUITE_P(InotifyAndFanotify, LinuxFolderWatchTest,
                         ::testing::Values(Backing{"inotify", makeInotifyFolderWatch},
                                           Backing{"fanotify", makeFanotifyFolderWatch}),
                         [](const ::testing::TestParamInfo<Backing>& backing) {
                           return std::string(backing.param.name);
                         });

// A folder whose file system fanotify cannot mark (proc has no id to report
// it by) but inotify can watch: the program's watch moves every folder to
// inotify, says that what fanotify had not told is lost, and goes on.
TEST(LinuxFolderWatchChoiceTest, MovesToInotifyWhereFanotifyCannotWatch) {
  testing::ScopedEnvironmentVariable automatic("KESTRO_WATCH_WITH", "");
  TempWorkspace workspace;
  const std::string music = workspace.musicFolder();
  symlink("/proc/sys", music + "/unmarkable");
  if (!makeFanotifyFolderWatch()->available()) GTEST_SKIP() << "fanotify cannot be used here";
  if (!makeFanotifyFolderWatch()->watch("c:\\test\\unmarkable\\"))
    GTEST_SKIP() << "fanotify marks proc here";
  const auto watch = makeFolderWatch();
  ASSERT_FALSE(watch->watch("c:\\test\\"));
  ASSERT_FALSE(watch->watch("c:\\test\\unmarkable\\"));
  std::vector<WatchedChange> changes;
  EXPECT_EQ(watch->wait(0, changes), FolderWatch::Outcome::kLostEvents);
  EXPECT_TRUE(watch->watches("c:\\test\\"));
  writeFile(music + "/after.mp3");
  const std::vector<WatchedChange> seen =
      waitForAll(*watch, {{"c:\\test\\", "after.mp3", Kind::kWritten, false}});
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const WatchedChange& change) {
    return change.name == "after.mp3" && change.kind == Kind::kWritten;
  })) << describe(seen);
}

}  // namespace
}  // namespace kestro
