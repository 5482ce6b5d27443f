// The follower's decisions, with a watch the test drives: what it refreshes
// when reports were lost, when the system runs out of watches, and when a
// file is made but not yet closed. The catalogue and the tag readers are
// real, so each case ends by comparing the catalogue with what is on disk.
#include "catalogue/follow/catalogue_follower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::buildCatalogue;
using testing::captureStandardError;
using testing::catalogueWithoutKeys;
using testing::queryRows;
using testing::taggedFile;
using testing::TempWorkspace;
using Rows = std::vector<std::string>;
using Kind = WatchedChange::Kind;
using namespace std::chrono_literals;

// Generous: two cores shared with other builds.
constexpr auto kDeadline = 60s;
// A follower that waits this long or more has nothing to do now.
constexpr int kIdleWaitMs = 60'000;

// What the fake watch and the test share; the follower owns the watch.
struct WatchScript {
  struct Report {
    std::vector<WatchedChange> changes;
    bool lost = false;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Report> reports;
  std::vector<std::string> watchCalls;
  int watchesLeft = -1;  // past this many watch() calls the limit is reached
  bool stopped = false;
  bool idle = false;

  void report(Report next) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      reports.push_back(std::move(next));
      idle = false;
    }
    wake.notify_all();
  }

  // Until the follower has taken every report and waits with nothing due.
  void waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(wake.wait_for(lock, kDeadline, [this] { return idle && reports.empty(); }))
        << "the follower did not settle";
  }

  std::vector<std::string> watched() {
    std::lock_guard<std::mutex> lock(mutex);
    return watchCalls;
  }
};

class ScriptedWatch final : public FolderWatch {
 public:
  explicit ScriptedWatch(std::shared_ptr<WatchScript> script) : script_(std::move(script)) {}

  bool available() const override { return true; }
  const std::string& problem() const override { return problem_; }

  std::optional<WatchFailure> watch(const std::string& windowsFolder) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->watchCalls.push_back(windowsFolder);
    if (script_->watchesLeft == 0) {
      return WatchFailure{true, "the system's limit of watched folders is reached; raise "
                                "fs.inotify.max_user_watches"};
    }
    if (script_->watchesLeft > 0) --script_->watchesLeft;
    return std::nullopt;
  }
  void forgetBelow(const std::string&) override {}
  bool watches(const std::string&) const override { return false; }

  Outcome wait(int waitMs, std::vector<WatchedChange>& changes) override {
    std::unique_lock<std::mutex> lock(script_->mutex);
    script_->idle = waitMs < 0 || waitMs >= kIdleWaitMs;
    script_->wake.notify_all();
    const auto ready = [this] { return script_->stopped || !script_->reports.empty(); };
    if (waitMs < 0) {
      script_->wake.wait(lock, ready);
    } else {
      script_->wake.wait_for(lock, std::chrono::milliseconds(waitMs), ready);
    }
    script_->idle = false;
    if (script_->stopped) return Outcome::kStopped;
    if (script_->reports.empty()) return Outcome::kChanges;
    WatchScript::Report report = std::move(script_->reports.front());
    script_->reports.pop_front();
    changes.insert(changes.end(), report.changes.begin(), report.changes.end());
    return report.lost ? Outcome::kLostEvents : Outcome::kChanges;
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      script_->stopped = true;
    }
    script_->wake.notify_all();
  }

 private:
  std::shared_ptr<WatchScript> script_;
  std::string problem_;
};

std::unique_ptr<CatalogueFollower> startFollower(const std::shared_ptr<WatchScript>& script,
                                                 FollowerTimes times = {}) {
  // What happens to the music folder itself is seen through the kernel
  // (tests/volume_watch_test.cc); a look every few seconds here would only
  // keep the follower from ever waiting idle.
  times.presenceLook = std::chrono::hours(1);
  auto follower = std::make_unique<CatalogueFollower>(
      std::filesystem::absolute("files.db").string(), nullptr, std::make_unique<ScriptedWatch>(script), times);
  follower->start();
  return follower;
}

bool eventually(const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool catalogued(const std::string& name) {
  return !queryRows("SELECT key FROM files WHERE filename = '" + name + "'").empty();
}

// The catalogue as the follower left it against one rebuilt from the music
// folder as it is now.
void expectSameAsARebuild(const std::string& caseName) {
  const Rows followed = catalogueWithoutKeys();
  std::filesystem::remove("files.db");
  buildCatalogue();
  EXPECT_EQ(followed, catalogueWithoutKeys()) << caseName;
}

TEST(CatalogueFollowerTest, LostReportsRefreshEverythingAndWatchNewFoldersToo) {
  struct Case {
    const char* name;
    // What the watch still reports, in the same wait that says it lost some.
    std::vector<WatchedChange> alsoReported;
  };
  const Case cases[] = {
      {"lost alone", {}},
      {"lost, with one of the changes reported", {{"c:\\test\\", "c.mp3", Kind::kWritten, false}}},
      {"lost, with a change that misleads", {{"c:\\test\\", "a.mp3", Kind::kMade, false}}},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
    workspace.addMusicFile("sub/b.mp3", taggedFile("B", "Foo"));
    buildCatalogue();
    auto script = std::make_shared<WatchScript>();
    // Nothing waits for a file that is not closed; only the loss is tested.
    FollowerTimes times;
    times.unclosedQuiet = 1h;
    auto follower = startFollower(script, times);
    script->waitUntilIdle();

    workspace.addMusicFile("c.mp3", taggedFile("C", "Bar"));
    workspace.addMusicFile("a.mp3", taggedFile("A retagged", "Foo"));
    std::filesystem::remove(workspace.musicFolder() + "/sub/b.mp3");
    workspace.addMusicFile("new/d.mp3", taggedFile("D", "Bar"));
    script->report({c.alsoReported, true});
    script->waitUntilIdle();
    const std::vector<std::string> watched = script->watched();
    follower.reset();

    EXPECT_NE(std::find(watched.begin(), watched.end(), "c:\\test\\new\\"), watched.end()) << c.name;
    EXPECT_TRUE(catalogued("d.mp3")) << c.name;
    expectSameAsARebuild(c.name);
  }
}

TEST(CatalogueFollowerTest, AtTheLimitOfWatchesSaysSoOnceAndRefreshesFromTimeToTime) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("one/b.mp3", taggedFile("B", "Foo"));
  workspace.addMusicFile("two/c.mp3", taggedFile("C", "Foo"));
  buildCatalogue();
  auto script = std::make_shared<WatchScript>();
  script->watchesLeft = 1;
  FollowerTimes times;
  times.periodicRefresh = 200ms;
  std::vector<std::string> watched;
  const std::string said = captureStandardError([&] {
    auto follower = startFollower(script, times);
    // Nothing reports these: only the periodic refresh can find them.
    workspace.addMusicFile("one/d.mp3", taggedFile("D", "Foo"));
    workspace.addMusicFile("two/e.mp3", taggedFile("E", "Foo"));
    EXPECT_TRUE(eventually([] { return catalogued("d.mp3") && catalogued("e.mp3"); }));
    // A folder made later is not tried: the limit is still there.
    workspace.addMusicFile("three/f.mp3", taggedFile("F", "Foo"));
    script->report({{{"c:\\test\\", "three", Kind::kMade, true}}, false});
    EXPECT_TRUE(eventually([] { return catalogued("f.mp3"); }));
    script->report({{}, true});
    std::filesystem::remove(workspace.musicFolder() + "/a.mp3");
    EXPECT_TRUE(eventually([] { return !catalogued("a.mp3"); }));
    watched = script->watched();
  });

  EXPECT_EQ(watched.size(), 2u) << "the music folder, then the first that failed";
  size_t lines = 0;
  for (size_t at = said.find("max_user_watches"); at != std::string::npos;
       at = said.find("max_user_watches", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << said;
  EXPECT_NE(said.find("fs.inotify.max_user_watches; changes in folders not watched are seen by a refresh every 0.2 s\n"),
            std::string::npos)
      << said;
  expectSameAsARebuild("at the limit");
}

TEST(CatalogueFollowerTest, AFileMadeIsNotReadBeforeItIsClosedOrQuiet) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  buildCatalogue();

  {
    auto script = std::make_shared<WatchScript>();
    FollowerTimes times;
    times.unclosedQuiet = 1h;
    auto follower = startFollower(script, times);
    script->waitUntilIdle();
    // Both are whole on disk, so one read too early would show in the catalogue.
    workspace.addMusicFile("open.mp3", taggedFile("Open", "Foo"));
    workspace.addMusicFile("closed.mp3", taggedFile("Closed", "Foo"));
    script->report({{{"c:\\test\\", "open.mp3", Kind::kMade, false},
                     {"c:\\test\\", "closed.mp3", Kind::kMade, false},
                     {"c:\\test\\", "open.mp3", Kind::kActive, false},
                     {"c:\\test\\", "closed.mp3", Kind::kWritten, false}},
                    false});
    script->waitUntilIdle();
    EXPECT_TRUE(catalogued("closed.mp3"));
    EXPECT_FALSE(catalogued("open.mp3")) << "read while still being written";
    // Written to again after the first batch: still not read.
    script->report({{{"c:\\test\\", "open.mp3", Kind::kActive, false}}, false});
    script->waitUntilIdle();
    EXPECT_FALSE(catalogued("open.mp3")) << "read while still being written";
    script->report({{{"c:\\test\\", "open.mp3", Kind::kWritten, false}}, false});
    script->waitUntilIdle();
    EXPECT_TRUE(catalogued("open.mp3")) << "not read once closed";
  }
  {
    // Never closed (a writer that died, or a system that does not report
    // closing): read once nothing was written to it for a while.
    auto script = std::make_shared<WatchScript>();
    FollowerTimes times;
    times.unclosedQuiet = 100ms;
    auto follower = startFollower(script, times);
    script->waitUntilIdle();
    workspace.addMusicFile("never closed.mp3", taggedFile("Never", "Foo"));
    script->report({{{"c:\\test\\", "never closed.mp3", Kind::kMade, false}}, false});
    EXPECT_TRUE(eventually([] { return catalogued("never closed.mp3"); }));
  }
  expectSameAsARebuild("made and closed");
}

}  // namespace
}  // namespace kestro
