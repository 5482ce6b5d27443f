// Keeps the catalogue up to date with the music folder while the volume is
// mounted: what the system reports as changed in the music folder
// (platform/folder_watch.h) is refreshed (catalogue/follow/refresh.h) in one
// transaction per batch, on a connection of its own, while the volume's
// readers go on reading the catalogue as the last batch left it.
//
// Reports are gathered until the folder has been quiet for a moment
// (kQuietMilliseconds), or for at most kLongestBatchMilliseconds, so that an
// album copied in is a few transactions, not hundreds. A file is read once
// it was closed after writing or moved in; one made and not closed is read
// once nothing has been written to it for kUnclosedQuietMilliseconds. A
// folder made, moved in, deleted or moved away is refreshed with all it
// holds. Where the system dropped reports, everything is refreshed; where
// it cannot report changes at all, or not for every folder (its limit of
// watched folders reached), everything is also refreshed every
// kPeriodicRefreshSeconds.
//
// The music folder itself is looked at every kPresenceLookSeconds and
// before each batch (catalogue/follow/music_folder_presence.h): while it is
// gone, or its disk unmounted, the catalogue keeps its files and nothing is
// refreshed; when it is back, or another folder took its place, it is
// watched anew and refreshed as a whole.
//
// Threads: construct and destroy on one thread, before any other exists
// (the tag readers are forked then) and after the volume is gone; the
// following runs on a thread of its own between start() and destruction,
// which also calls `applied`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/follow/refresh.h"
#include "platform/folder_watch.h"
#include "platform/worker_pool.h"

namespace kestro {

inline constexpr int kQuietMilliseconds = 150;
inline constexpr int kLongestBatchMilliseconds = 500;
inline constexpr int kUnclosedQuietMilliseconds = 1000;
inline constexpr int kPeriodicRefreshSeconds = 30;
inline constexpr int kPresenceLookSeconds = 2;

// How long the follower waits, as above; a test stretches or shrinks them
// so that what it checks does not hang on how fast the machine is.
struct FollowerTimes {
  std::chrono::milliseconds quiet{kQuietMilliseconds};
  std::chrono::milliseconds longestBatch{kLongestBatchMilliseconds};
  std::chrono::milliseconds unclosedQuiet{kUnclosedQuietMilliseconds};
  std::chrono::milliseconds periodicRefresh{std::chrono::seconds(kPeriodicRefreshSeconds)};
  std::chrono::milliseconds presenceLook{std::chrono::seconds(kPresenceLookSeconds)};
};

class CatalogueFollower {
 public:
  // Told, after each batch is committed, which files it added, changed or
  // removed; not called for a batch that changed nothing.
  using Applied = std::function<void(const std::vector<ChangedFile>& changed)>;

  // `catalogueFile`: the catalogue's file, by its full name. `watch` is
  // owned from here on and waited on by the following thread.
  CatalogueFollower(std::string catalogueFile, Applied applied,
                    std::unique_ptr<FolderWatch> watch = makeFolderWatch(), FollowerTimes times = {});
  ~CatalogueFollower();
  CatalogueFollower(const CatalogueFollower&) = delete;
  CatalogueFollower& operator=(const CatalogueFollower&) = delete;

  void start();

 private:
  void run();

  std::string catalogueFile_;
  Applied applied_;
  std::unique_ptr<WorkerPool> readers_;
  std::unique_ptr<FolderWatch> watch_;
  FollowerTimes times_;
  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestro
