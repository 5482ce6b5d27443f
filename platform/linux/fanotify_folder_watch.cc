// fanotify, one mark per file system. The kernel reports every change of
// names on a marked file system with the handle of the folder it happened in
// and the entry's name, so any number of folders is watched for the cost of
// one mark each file system (and the queue of unread events, 16384 of them
// unless fs.fanotify.max_queued_events says otherwise, past which the kernel
// drops events and says so with FAN_Q_OVERFLOW). The price is that the rest
// of the file system is reported too, other programs' writes among them: an
// event's folder is looked up by its handle among the folders added, without
// a system call, and dropped when it is none of them.
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/drive_map.h"
#include "platform/linux/folder_watches.h"
#include "platform/linux/stoppable_wait.h"
#include "platform/linux/watched_folder_paths.h"

// Asks name_to_handle_at for the handle fanotify reports, which on some file
// systems differs from the one open_by_handle_at takes (Linux 6.5; older
// kernels refuse the flag and give the only handle they have).
#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200
#endif

namespace kestro {
namespace {

constexpr std::uint64_t kWatchedEvents = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO |
                                         FAN_CLOSE_WRITE | FAN_MODIFY | FAN_ONDIR;

constexpr unsigned kLargestHandle = 128;  // MAX_HANDLE_SZ of the kernel

// A folder as events name it, by a hash of its file system's id and the
// type and bytes of its handle there, kept instead of the bytes themselves:
// a hundred thousand folders cost less that way. Two folders that came out
// with the same hash would only make one's events say the other's entry may
// have changed, which a look at that entry settles.
std::uint64_t keyOf(const void* fsid, int handleType, const unsigned char* handle, unsigned handleSize) {
  // FNV-1a, 64 bits.
  std::uint64_t hash = 14695981039346656037ULL;
  const auto mix = [&](const void* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= static_cast<const unsigned char*>(bytes)[i];
      hash *= 1099511628211ULL;
    }
  };
  mix(fsid, sizeof(__kernel_fsid_t));
  mix(&handleType, sizeof handleType);
  mix(handle, handleSize);
  return hash;
}

struct FanotifyGroup {
  int events = -1;   // the fanotify group
  StoppableWait stopper;
  std::set<dev_t> marked;
  // Each folder's paths, by the key events name it with.
  WatchedFolderPaths<std::uint64_t> folders;

  ~FanotifyGroup() {
    if (events >= 0) ::close(events);
  }
};

std::string failureText(const std::string& what, const std::string& windowsFolder, int error) {
  return "cannot watch " + windowsFolder + " with fanotify: " + what + ": " + std::strerror(error);
}

bool exists(const std::string& windowsPath) {
  const auto host = hostPathOf(windowsPath);
  struct stat info;
  return host && ::lstat(host->c_str(), &info) == 0;
}

// What one event tells of one entry, in the order it happened. The kernel
// merges the events of an entry that wait unread into one, so a mask may
// hold both an arrival and a removal: which came last is told by whether
// the entry is there now.
std::vector<WatchedChange::Kind> kindsOf(std::uint64_t mask, const std::string& windowsPath) {
  using Kind = WatchedChange::Kind;
  std::vector<Kind> kinds;
  const bool gone = (mask & (FAN_DELETE | FAN_MOVED_FROM)) != 0;
  const bool arrivals = (mask & (FAN_CREATE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_MOVED_TO)) != 0;
  const bool goneFirst = gone && arrivals && exists(windowsPath);
  if (goneFirst) kinds.push_back(Kind::kGone);
  if ((mask & FAN_CREATE) != 0) kinds.push_back(Kind::kMade);
  if ((mask & FAN_MODIFY) != 0) kinds.push_back(Kind::kActive);
  if ((mask & (FAN_CLOSE_WRITE | FAN_MOVED_TO)) != 0) kinds.push_back(Kind::kWritten);
  if (gone && !goneFirst) kinds.push_back(Kind::kGone);
  return kinds;
}

class FanotifyFolderWatch final : public FolderWatch {
 public:
  FanotifyFolderWatch();

  bool available() const override { return problem_.empty(); }
  const std::string& problem() const override { return problem_; }
  std::optional<WatchFailure> watch(const std::string& windowsFolder) override;
  void forgetBelow(const std::string& windowsFolder) override;
  bool watches(const std::string& windowsFolder) const override;
  Outcome wait(int waitMs, std::vector<WatchedChange>& changes) override;
  void stop() override;

 private:
  void report(const fanotify_event_metadata& event, const char* start, std::vector<WatchedChange>& changes);

  std::unique_ptr<FanotifyGroup> system_;
  std::string problem_;
};

}  // namespace

FanotifyFolderWatch::FanotifyFolderWatch() : system_(std::make_unique<FanotifyGroup>()) {
  system_->events =
      ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK,
                      O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  if (system_->events < 0) {
    problem_ = errno == EPERM    ? "fanotify needs CAP_SYS_ADMIN"
               : errno == EINVAL ? "fanotify cannot report folders and names before Linux 5.9"
                                 : std::string("fanotify cannot be used: ") + std::strerror(errno);
    return;
  }
  problem_ = system_->stopper.problem();
}

std::optional<WatchFailure> FanotifyFolderWatch::watch(const std::string& windowsFolder) {
  if (!available()) return WatchFailure{false, problem_};
  const auto host = hostPathOf(windowsFolder);
  if (!host) return WatchFailure{false, windowsFolder + " is on no drive"};
  struct stat info;
  if (::stat(host->c_str(), &info) != 0)
    return WatchFailure{false, failureText("stat", windowsFolder, errno)};
  struct statfs fileSystem;
  if (::statfs(host->c_str(), &fileSystem) != 0) {
    return WatchFailure{false, failureText("statfs", windowsFolder, errno)};
  }
  alignas(file_handle) unsigned char handleBytes[sizeof(file_handle) + kLargestHandle];
  auto* handle = reinterpret_cast<file_handle*>(handleBytes);
  handle->handle_bytes = kLargestHandle;
  int mountId = 0;
  int got = ::name_to_handle_at(AT_FDCWD, host->c_str(), handle, &mountId,
                                AT_SYMLINK_FOLLOW | AT_HANDLE_FID);
  if (got != 0 && errno == EINVAL) {
    handle->handle_bytes = kLargestHandle;
    got = ::name_to_handle_at(AT_FDCWD, host->c_str(), handle, &mountId, AT_SYMLINK_FOLLOW);
  }
  if (got != 0) return WatchFailure{false, failureText("name_to_handle_at", windowsFolder, errno)};
  if (system_->marked.count(info.st_dev) == 0) {
    if (::fanotify_mark(system_->events, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kWatchedEvents,
                        AT_FDCWD, host->c_str()) != 0) {
      return WatchFailure{false, failureText("fanotify_mark", windowsFolder, errno)};
    }
    system_->marked.insert(info.st_dev);
  }
  // Marks stay for as long as the group: nothing to drop with a key.
  system_->folders.add(windowsFolder,
                       keyOf(&fileSystem.f_fsid, handle->handle_type, handle->f_handle, handle->handle_bytes),
                       [](std::uint64_t) {});
  return std::nullopt;
}

void FanotifyFolderWatch::forgetBelow(const std::string& windowsFolder) {
  system_->folders.forgetBelow(windowsFolder, [](std::uint64_t) {});
  // With nothing left to watch (the music folder itself was replaced), the
  // marks go too: a disk unmounted and mounted again is a file system the
  // old mark never saw, though it may come back with the same device number.
  if (system_->folders.empty() && !system_->marked.empty()) {
    ::fanotify_mark(system_->events, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
    system_->marked.clear();
  }
}

bool FanotifyFolderWatch::watches(const std::string& windowsFolder) const {
  return system_->folders.has(windowsFolder);
}

// The kernel aligns events and their parts to 4 bytes only, less than
// their structures ask for: each part is copied out before it is read.
void FanotifyFolderWatch::report(const fanotify_event_metadata& event, const char* start,
                                 std::vector<WatchedChange>& changes) {
  for (std::uint32_t at = event.metadata_len;
       at + sizeof(fanotify_event_info_header) <= event.event_len;) {
    fanotify_event_info_header info;
    std::memcpy(&info, start + at, sizeof info);
    if (info.len == 0 || at + info.len > event.event_len) return;
    const char* const record = start + at;
    at += info.len;
    if (info.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME) continue;
    // The header, the file system's id, then a file handle, then the name.
    constexpr std::size_t kHandleAt = offsetof(fanotify_event_info_fid, handle);
    constexpr std::size_t kHandleBytesAt = kHandleAt + offsetof(file_handle, f_handle);
    if (kHandleBytesAt > info.len) continue;
    __kernel_fsid_t fsid;
    std::memcpy(&fsid, record + offsetof(fanotify_event_info_fid, fsid), sizeof fsid);
    unsigned handleBytes = 0;
    int handleType = 0;
    std::memcpy(&handleBytes, record + kHandleAt + offsetof(file_handle, handle_bytes), sizeof handleBytes);
    std::memcpy(&handleType, record + kHandleAt + offsetof(file_handle, handle_type), sizeof handleType);
    if (kHandleBytesAt + handleBytes >= info.len) continue;
    const auto* handle = reinterpret_cast<const unsigned char*>(record + kHandleBytesAt);
    const std::uint64_t key = keyOf(&fsid, handleType, handle, handleBytes);
    if (!system_->folders.knows(key)) continue;
    // The name ends with a NUL within the record.
    const char* const nameStart = record + kHandleBytesAt + handleBytes;
    const std::string name =
        windowsNameOf(std::string(nameStart, ::strnlen(nameStart, info.len - kHandleBytesAt - handleBytes)));
    const bool isFolder = (event.mask & FAN_ONDIR) != 0;
    const bool arrived = (event.mask & (FAN_CREATE | FAN_MOVED_TO)) != 0;
    system_->folders.forEachPath(key, [&](const std::string& folder) {
      const bool leadsToOne = isFolder || (arrived && leadsToFolder(folder + name));
      for (const WatchedChange::Kind kind : kindsOf(event.mask, folder + name)) {
        changes.push_back(
            {folder, name, kind, kind == WatchedChange::Kind::kGone ? isFolder : leadsToOne});
      }
    });
  }
}

FolderWatch::Outcome FanotifyFolderWatch::wait(int waitMs, std::vector<WatchedChange>& changes) {
  if (!available()) return Outcome::kStopped;
  const StoppableWait::Woken woken = system_->stopper.waitForReadable(system_->events, waitMs);
  if (woken == StoppableWait::Woken::kStopped) return Outcome::kStopped;
  if (woken == StoppableWait::Woken::kTimedOut) return Outcome::kChanges;
  bool lost = false;
  alignas(fanotify_event_metadata) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(system_->events, buffer, sizeof buffer);
    if (got <= 0) break;
    for (std::size_t at = 0;
         at + sizeof(fanotify_event_metadata) <= static_cast<std::size_t>(got);) {
      fanotify_event_metadata event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* const start = buffer + at;
      if (event.event_len < sizeof(fanotify_event_metadata) ||
          at + event.event_len > static_cast<std::size_t>(got)) {
        break;
      }
      at += event.event_len;
      if (event.vers != FANOTIFY_METADATA_VERSION) {
        lost = true;
        continue;
      }
      if (event.fd >= 0) ::close(event.fd);
      if ((event.mask & FAN_Q_OVERFLOW) != 0) {
        lost = true;
        continue;
      }
      report(event, start, changes);
    }
  }
  return lost ? Outcome::kLostEvents : Outcome::kChanges;
}

void FanotifyFolderWatch::stop() { system_->stopper.stop(); }

std::unique_ptr<FolderWatch> makeFanotifyFolderWatch() {
  return std::make_unique<FanotifyFolderWatch>();
}

}  // namespace kestro
