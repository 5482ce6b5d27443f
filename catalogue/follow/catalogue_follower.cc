#include "catalogue/follow/catalogue_follower.h"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "catalogue/catalogue_file.h"
#include "catalogue/database_wrapper.h"
#include "catalogue/follow/music_folder_presence.h"
#include "catalogue/music_scan.h"
#include "platform/console.h"

namespace kestro {
namespace {

using Clock = std::chrono::steady_clock;

// Two are enough for what changes while mounted; a rebuild's share of cores
// would be idle processes most of the time.
constexpr int kFollowingReaders = 2;
// After a batch could not be written (the disk full, say), everything is
// refreshed again after this long.
constexpr std::chrono::seconds kRetryAfterFailure{5};

std::string secondsText(std::chrono::milliseconds duration) {
  const long long tenths = (duration.count() + 50) / 100;
  return tenths % 10 == 0 ? std::to_string(tenths / 10)
                          : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool isInside(const std::string& path, const std::string& folder) {
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0;
}

// Adds a watch for every folder the scan would walk below `folder`.
class WatchAdder : public MusicScanVisitor {
 public:
  explicit WatchAdder(FolderWatch& watch) : watch_(watch) {}

  void folderListed(const std::string& dir) override {
    if (failure_) return;
    failure_ = watch_.watch(dir);
  }
  void file(const std::string&, const std::string&, const std::optional<FileState>&) override {}
  void musicFolderUnlisted(const std::string&, int) override {}
  void folderUnlisted(const std::string&, int, int) override {}
  bool goingOn() const override { return !failure_; }

  const std::optional<WatchFailure>& failure() const { return failure_; }

 private:
  FolderWatch& watch_;
  std::optional<WatchFailure> failure_;
};

// What a batch is to refresh.
struct Batch {
  struct PendingFile {
    bool complete = false;
    Clock::time_point lastWritten;
  };
  bool everything = false;
  std::set<std::string> folders;
  std::set<std::string> newFolders;
  std::map<std::pair<std::string, std::string>, PendingFile> files;
  std::optional<Clock::time_point> started;
  Clock::time_point lastReport;

  bool anyComplete() const {
    if (everything || !folders.empty()) return true;
    for (const auto& [path, file] : files) {
      if (file.complete) return true;
    }
    return false;
  }

  explicit Batch(const FollowerTimes& times) : times_(times) {}

  void take(const WatchedChange& change, FolderWatch& watch, Clock::time_point now) {
    const std::string path = change.folder + change.name;
    // A link to a folder that went away says nothing of being one.
    const bool wasFolder = change.isFolder || (change.kind == WatchedChange::Kind::kGone &&
                                               watch.watches(path + "\\"));
    if (wasFolder) {
      const std::string folder = path + "\\";
      if (change.kind == WatchedChange::Kind::kGone) {
        watch.forgetBelow(folder);
        newFolders.erase(folder);
      } else {
        newFolders.insert(folder);
      }
      folders.insert(folder);
    } else {
      PendingFile& file = files[{change.folder, change.name}];
      switch (change.kind) {
        case WatchedChange::Kind::kWritten:
        case WatchedChange::Kind::kGone:
          file.complete = true;
          break;
        case WatchedChange::Kind::kMade:
        case WatchedChange::Kind::kActive:
          file.complete = false;
          file.lastWritten = now;
          break;
      }
    }
    if (!started) started = now;
    lastReport = now;
  }

  // Files made and never closed count as complete once quiet for long.
  void completeQuietFiles(Clock::time_point now) {
    for (auto& [path, file] : files) {
      if (!file.complete && now - file.lastWritten >= times_.unclosedQuiet) {
        file.complete = true;
      }
    }
  }

  // When this batch is to be applied, or nothing when it waits for reports.
  std::optional<Clock::time_point> due() const {
    std::optional<Clock::time_point> when;
    if (started && anyComplete()) {
      when = std::min(lastReport + times_.quiet, *started + times_.longestBatch);
    }
    for (const auto& [path, file] : files) {
      if (file.complete) continue;
      const Clock::time_point quiet = file.lastWritten + times_.unclosedQuiet;
      if (!when || quiet < *when) when = quiet;
    }
    return when;
  }

  // The scope of the complete part, which leaves the batch; what is still
  // being written stays.
  RefreshScope takeScope() {
    RefreshScope scope;
    for (const std::string& folder : folders) {
      // A folder inside another one refreshed is refreshed with it.
      if (!scope.folders.empty() && isInside(folder, scope.folders.back())) continue;
      scope.folders.push_back(folder);
    }
    for (auto file = files.begin(); file != files.end();) {
      if (!file->second.complete) {
        ++file;
        continue;
      }
      bool covered = false;
      for (const std::string& folder : scope.folders) covered |= isInside(file->first.first, folder);
      if (!covered) scope.files.push_back(file->first);
      file = files.erase(file);
    }
    folders.clear();
    newFolders.clear();
    everything = false;
    started.reset();
    if (!files.empty()) started = lastReport;
    return scope;
  }

 private:
  FollowerTimes times_;
};

}  // namespace

CatalogueFollower::CatalogueFollower(std::string catalogueFile, Applied applied,
                                     std::unique_ptr<FolderWatch> watch, FollowerTimes times)
    : catalogueFile_(std::move(catalogueFile)),
      applied_(std::move(applied)),
      readers_(makeTagReaders(kFollowingReaders)),
      watch_(std::move(watch)),
      times_(times) {
  // The readers are forked here, while this is the process's only thread;
  // one that a file kills is forked again later, from a process with
  // threads, where glibc keeps the child's allocator usable and the child
  // only reads tags.
  readers_->runAll(std::vector<std::string>(kFollowingReaders));
}

CatalogueFollower::~CatalogueFollower() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopWake_.notify_all();
  watch_->stop();
  if (thread_.joinable()) thread_.join();
}

void CatalogueFollower::start() { thread_ = std::thread([this] { run(); }); }

void CatalogueFollower::run() {
  Connection writer;
  if (writer.openExisting(catalogueFile_) != SQLITE_OK) {
    writeStandardError("kestro: cannot follow the music folder: cannot open " + catalogueFile() + ": " + writer.lastError() + "\n");
    return;
  }
  // The volume's readers never hold the writer up in WAL mode; this only
  // covers a checkpoint another program makes.
  writer.execute("PRAGMA busy_timeout=10000");

  bool periodic = false;
  const auto watchBelow = [&](const std::string& folder) {
    if (periodic) return;
    WatchAdder adder(*watch_);
    if (folder == kMusicFolder) {
      scanMusicFolder(kMusicFolder, adder);
    } else {
      scanMusicSubfolder(kMusicFolder, folder, adder);
    }
    if (const auto& failure = adder.failure(); failure && failure->limitReached) {
      periodic = true;
      writeStandardError("kestro: " + failure->reason + "; changes in folders not watched are seen by a refresh every " +
                         secondsText(times_.periodicRefresh) + " s\n");
    } else if (failure) {
      writeStandardError("kestro: " + failure->reason + "\n");
    }
  };
  if (!watch_->available()) {
    periodic = true;
    writeStandardError("kestro: " + watch_->problem() + "; the music folder is refreshed every " +
                       secondsText(times_.periodicRefresh) + " s instead\n");
  }
  MusicFolderPresence presence(kMusicFolder);
  watchBelow(kMusicFolder);

  Batch batch(times_);
  // What changed between the refresh at start and the watches is caught by
  // a refresh of everything once they are in place.
  batch.everything = true;
  batch.started = batch.lastReport = Clock::now() - times_.longestBatch;
  Clock::time_point nextPeriodic = Clock::now() + times_.periodicRefresh;
  Clock::time_point nextLook = Clock::now() + times_.presenceLook;
  std::optional<Clock::time_point> retryAt;
  bool rewatch = false;
  std::vector<WatchedChange> changes;
  for (;;) {
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> wake = batch.due();
    if (periodic && (!wake || nextPeriodic < *wake)) wake = nextPeriodic;
    int waitMs = -1;
    if (retryAt && (!wake || *retryAt < *wake)) wake = retryAt;
    if (!wake || nextLook < *wake) wake = nextLook;
    if (wake) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - now).count();
      waitMs = left < 0 ? 0 : static_cast<int>(left);
    }
    changes.clear();
    FolderWatch::Outcome outcome = FolderWatch::Outcome::kChanges;
    if (watch_->available()) {
      outcome = watch_->wait(waitMs, changes);
    } else {
      // Without a watch only the stop is waited for.
      std::unique_lock<std::mutex> lock(stopMutex_);
      const auto stopped = [this] { return stopping_; };
      if (waitMs < 0) {
        stopWake_.wait(lock, stopped);
      } else {
        stopWake_.wait_for(lock, std::chrono::milliseconds(waitMs), stopped);
      }
      if (stopping_) outcome = FolderWatch::Outcome::kStopped;
    }
    if (outcome == FolderWatch::Outcome::kStopped) return;
    now = Clock::now();
    if (retryAt && now >= *retryAt) {
      retryAt.reset();
      batch.everything = true;
      if (!batch.started) batch.started = now;
    }
    if (outcome == FolderWatch::Outcome::kLostEvents) {
      // Folders made meanwhile are not watched yet either.
      rewatch = true;
      batch.everything = true;
      if (!batch.started) batch.started = now;
      batch.lastReport = now;
    }
    for (const WatchedChange& change : changes) batch.take(change, *watch_, now);
    if (periodic && now >= nextPeriodic) {
      batch.everything = true;
      if (!batch.started) batch.started = now;
      nextPeriodic = now + times_.periodicRefresh;
    }
    batch.completeQuietFiles(now);
    std::optional<Clock::time_point> due = batch.due();
    const bool batchDue = due && *due <= now && batch.anyComplete();
    if (batchDue || now >= nextLook) {
      nextLook = now + times_.presenceLook;
      const MusicFolderPresence::Change change = presence.look();
      const std::string named = "kestro: " + musicFolderNamed(kMusicFolder);
      switch (change) {
        case MusicFolderPresence::Change::kNone:
          break;
        case MusicFolderPresence::Change::kWent:
        case MusicFolderPresence::Change::kUnmounted:
          writeStandardError(named + (change == MusicFolderPresence::Change::kWent ? " is gone"
                                                                         : " is gone: the disk mounted on it was unmounted") +
                             "; its files stay in the catalogue until it is back\n");
          // What the old folder's watches still tell (a folder moved away
          // is still watched where it went) is not the music folder's.
          watch_->forgetBelow(kMusicFolder);
          break;
        case MusicFolderPresence::Change::kCameBack:
        case MusicFolderPresence::Change::kReplaced:
          writeStandardError(named + (change == MusicFolderPresence::Change::kCameBack ? " is back" : " is another folder now") +
                             "; the catalogue is refreshed from it\n");
          watch_->forgetBelow(kMusicFolder);
          rewatch = true;
          batch.everything = true;
          batch.started = batch.lastReport = now - times_.longestBatch;
          due = now;
          break;
      }
    }
    if (presence.missing()) {
      // Nothing is refreshed against a folder that is not there: each file
      // would look gone. Its return brings a refresh of everything.
      batch = Batch(times_);
      retryAt.reset();
      rewatch = false;
      continue;
    }
    if (!due || *due > now || !batch.anyComplete()) continue;

    const bool everything = batch.everything;
    for (const std::string& folder : batch.newFolders) watchBelow(folder);
    if (rewatch) watchBelow(kMusicFolder);
    rewatch = false;
    const RefreshScope scope = batch.takeScope();
    std::vector<ChangedFile> changed;
    const std::optional<RefreshFailure> failure =
        refreshCatalogue(writer, *readers_, kMusicFolder, RefreshReading::kChangedFiles,
                         everything ? nullptr : &scope, &changed);
    if (failure) {
      writeStandardError("kestro: cannot apply the changes of the music folder to " + catalogueFile() + ": " +
                         failure->what + " " + catalogueFile() + ": " + failure->reason + "\n");
      retryAt = Clock::now() + kRetryAfterFailure;
      continue;
    }
    if (!changed.empty() && applied_) applied_(changed);
  }
}

}  // namespace kestro
