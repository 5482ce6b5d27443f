// Which of Linux's two watches follows the music folder. fanotify, where the
// system allows it, watches a whole file system with one mark, so no number
// of folders runs out; inotify, which any user may use, costs the kernel a
// watch per folder. Whether fanotify can watch a folder is known only once
// its file system is marked (FUSE, overlay and btrfs subvolumes may refuse),
// so the choice is made again at each folder: where fanotify fails and
// inotify does not, every folder moves to inotify for good.
// KESTRO_WATCH_WITH=inotify or =fanotify makes the choice instead.
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/drive_map.h"
#include "platform/linux/folder_watches.h"

namespace kestro {
namespace {

class FanotifyOrInotify final : public FolderWatch {
 public:
  explicit FanotifyOrInotify(std::unique_ptr<FolderWatch> fanotify)
      : current_(std::move(fanotify)) {}

  bool available() const override { return current_->available(); }
  const std::string& problem() const override { return current_->problem(); }
  std::optional<WatchFailure> watch(const std::string& windowsFolder) override;
  void forgetBelow(const std::string& windowsFolder) override;
  bool watches(const std::string& windowsFolder) const override {
    return current_->watches(windowsFolder);
  }
  Outcome wait(int waitMs, std::vector<WatchedChange>& changes) override;
  void stop() override;

 private:
  // Changed only by the thread that adds and waits; stop() reads it from
  // any thread.
  std::unique_ptr<FolderWatch> current_;
  std::mutex currentMutex_;
  bool stopped_ = false;
  bool onInotify_ = false;
  // What fanotify had not yet told when it was left behind is lost.
  bool lostInSwitch_ = false;
  std::set<std::string> added_;
};

std::optional<WatchFailure> FanotifyOrInotify::watch(const std::string& windowsFolder) {
  std::optional<WatchFailure> failure = current_->watch(windowsFolder);
  if (failure && !onInotify_ && !failure->limitReached) {
    std::unique_ptr<FolderWatch> inotify = makeInotifyFolderWatch();
    // A folder inotify cannot watch either is gone or out of reach, not on
    // a file system fanotify refuses.
    if (!inotify->available() || inotify->watch(windowsFolder)) return failure;
    failure.reset();
    for (const std::string& folder : added_) {
      failure = inotify->watch(folder);
      if (failure && failure->limitReached) break;
    }
    std::lock_guard<std::mutex> lock(currentMutex_);
    current_ = std::move(inotify);
    onInotify_ = true;
    lostInSwitch_ = !added_.empty();
    if (stopped_) current_->stop();
    added_.insert(windowsFolder);
    return failure;
  }
  if (!failure) added_.insert(windowsFolder);
  return failure;
}

void FanotifyOrInotify::forgetBelow(const std::string& windowsFolder) {
  current_->forgetBelow(windowsFolder);
  for (auto below = added_.lower_bound(windowsFolder);
       below != added_.end() && below->compare(0, windowsFolder.size(), windowsFolder) == 0;) {
    below = added_.erase(below);
  }
}

FolderWatch::Outcome FanotifyOrInotify::wait(int waitMs, std::vector<WatchedChange>& changes) {
  if (lostInSwitch_) {
    lostInSwitch_ = false;
    return Outcome::kLostEvents;
  }
  return current_->wait(waitMs, changes);
}

void FanotifyOrInotify::stop() {
  std::lock_guard<std::mutex> lock(currentMutex_);
  stopped_ = true;
  current_->stop();
}

}  // namespace

bool leadsToFolder(const std::string& windowsPath) {
  const auto host = hostPathOf(windowsPath);
  struct stat info;
  return host && ::stat(host->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<FolderWatch> makeFolderWatch() {
  const char* chosen = std::getenv("KESTRO_WATCH_WITH");
  const std::string_view choice = chosen != nullptr ? chosen : "";
  if (choice == "inotify") return makeInotifyFolderWatch();
  if (choice == "fanotify") return makeFanotifyFolderWatch();
  std::unique_ptr<FolderWatch> fanotify = makeFanotifyFolderWatch();
  if (!fanotify->available()) return makeInotifyFolderWatch();
  return std::make_unique<FanotifyOrInotify>(std::move(fanotify));
}

}  // namespace kestro
