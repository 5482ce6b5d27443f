// inotify, a watch per folder. Its limits are the system's: a watch costs
// the kernel about 1 KiB of unswappable memory, and a user may hold
// fs.inotify.max_user_watches of them (8192 on older kernels, more on newer
// ones with memory to spare); the queue of unread events holds
// fs.inotify.max_queued_events, past which the kernel drops events and says
// so (IN_Q_OVERFLOW).
#include "platform/linux/folder_watches.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/drive_map.h"
#include "platform/linux/stoppable_wait.h"
#include "platform/linux/watched_folder_paths.h"

namespace kestro {
namespace {

// Closing the descriptor makes the kernel drop its watches too, so the destructor does not remove
// them one by one.
struct InotifyInstance {
  int events = -1;   // the inotify instance
  StoppableWait stopper;
  // Each watch's folders, by the paths they were added with.
  WatchedFolderPaths<int> folders;

  ~InotifyInstance() {
    if (events >= 0) ::close(events);
  }

  // For a watch the kernel has already dropped this fails with EINVAL, and nothing is left to
  // undo.
  void removeWatch(int watch) const { ::inotify_rm_watch(events, watch); }
};

// IN_ONLYDIR is a condition, not an event: adding a watch fails with ENOTDIR when the path leads
// to something other than a folder.
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_CREATE | IN_MODIFY | IN_ONLYDIR;

// When inotify cannot be used the object still stands, with the reason in problem_: watch hands
// that reason back and wait returns kStopped at once.
class InotifyFolderWatch final : public FolderWatch {
 public:
  InotifyFolderWatch();

  bool available() const override { return problem_.empty(); }
  const std::string& problem() const override { return problem_; }
  std::optional<WatchFailure> watch(const std::string& windowsFolder) override;
  void forgetBelow(const std::string& windowsFolder) override;
  bool watches(const std::string& windowsFolder) const override;
  Outcome wait(int waitMs, std::vector<WatchedChange>& changes) override;
  void stop() override;

 private:
  std::unique_ptr<InotifyInstance> system_;
  std::string problem_;
};

}  // namespace

InotifyFolderWatch::InotifyFolderWatch() : system_(std::make_unique<InotifyInstance>()) {
  // wait reads until nothing is left, which ends only because IN_NONBLOCK makes the last read fail
  // instead of sleep.
  system_->events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (system_->events < 0) {
    problem_ = errno == EMFILE ? "the system's limit of inotify instances is reached "
                                 "(fs.inotify.max_user_instances)"
                               : std::string("inotify cannot be used: ") + std::strerror(errno);
    return;
  }
  problem_ = system_->stopper.problem();
}

std::optional<WatchFailure> InotifyFolderWatch::watch(const std::string& windowsFolder) {
  if (!available()) return WatchFailure{false, problem_};
  const auto host = hostPathOf(windowsFolder);
  if (!host) return WatchFailure{false, windowsFolder + " is on no drive"};
  // The kernel gives one number per folder, not per path: a folder reached by two paths, say
  // through a link, gets the same watch twice. So folders keeps several paths for one watch.
  const int watch = ::inotify_add_watch(system_->events, host->c_str(), kWatchedEvents);
  if (watch < 0) {
    // ENOSPC here means the user's watches are used up, not the disk; true sets this apart from a
    // failure of the one folder.
    if (errno == ENOSPC) {
      return WatchFailure{true,
                          "the system's limit of watched folders is reached; raise "
                          "fs.inotify.max_user_watches (sysctl fs.inotify.max_user_watches=524288)"};
    }
    return WatchFailure{false, "cannot watch " + windowsFolder + ": " + std::strerror(errno)};
  }
  InotifyInstance& system = *system_;
  system.folders.add(windowsFolder, watch, [&](int old) { system.removeWatch(old); });
  return std::nullopt;
}

void InotifyFolderWatch::forgetBelow(const std::string& windowsFolder) {
  InotifyInstance& system = *system_;
  system.folders.forgetBelow(windowsFolder, [&](int watch) { system.removeWatch(watch); });
}

bool InotifyFolderWatch::watches(const std::string& windowsFolder) const {
  return system_->folders.has(windowsFolder);
}

FolderWatch::Outcome InotifyFolderWatch::wait(int waitMs, std::vector<WatchedChange>& changes) {
  if (!available()) return Outcome::kStopped;
  const StoppableWait::Woken woken = system_->stopper.waitForReadable(system_->events, waitMs);
  if (woken == StoppableWait::Woken::kStopped) return Outcome::kStopped;
  // A time-out is also kChanges, with nothing appended, so the caller cannot take it to mean that
  // something changed.
  if (woken == StoppableWait::Woken::kTimedOut) return Outcome::kChanges;
  bool lost = false;
  // Events are read in place through a cast, so the buffer needs their alignment. It must also
  // hold the longest one, a 16-byte header and a name of up to 256 bytes, or read fails.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(system_->events, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in size: a header of 16 bytes with a name padded to 16 moves on by 32.
      // Stepping before the checks lets each continue below go to the next event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // The overflow notice has no name and belongs to no watch, so it is noted here, before the
      // checks that skip it.
      if ((event->mask & IN_Q_OVERFLOW) != 0) lost = true;
      if ((event->mask & IN_IGNORED) != 0) {
        // The folder itself went: its watch is gone with it.
        system_->folders.dropped(event->wd);
        continue;
      }
      if (event->len == 0) continue;
      // Events queued before a watch was removed are still read afterwards, when no path is left
      // to report them under.
      if (!system_->folders.knows(event->wd)) continue;
      const std::string name = windowsNameOf(event->name);
      system_->folders.forEachPath(event->wd, [&](const std::string& folder) {
        // What none of the branches below claims stays kWritten: a finished write, or a name moved
        // in. Renaming a to b in one folder thus gives kGone for a and kWritten for b.
        WatchedChange change{folder, name, WatchedChange::Kind::kWritten, (event->mask & IN_ISDIR) != 0};
        if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
          change.kind = WatchedChange::Kind::kGone;
        } else if ((event->mask & IN_CREATE) != 0) {
          change.kind = WatchedChange::Kind::kMade;
        } else if ((event->mask & IN_MODIFY) != 0) {
          change.kind = WatchedChange::Kind::kActive;
        }
        // A symbolic link to a folder comes without IN_ISDIR, so a new name is looked up. A name
        // that has gone can no longer be.
        const bool arrived = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        if (arrived && !change.isFolder) change.isFolder = leadsToFolder(folder + name);
        changes.push_back(std::move(change));
      });
    }
  }
  // Even when events were lost, those that were read are in changes.
  return lost ? Outcome::kLostEvents : Outcome::kChanges;
}

void InotifyFolderWatch::stop() { system_->stopper.stop(); }

std::unique_ptr<FolderWatch> makeInotifyFolderWatch() { return std::make_unique<InotifyFolderWatch>(); }

}  // namespace kestro
