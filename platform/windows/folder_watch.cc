// ReadDirectoryChangesW on the first folder added, with its whole subtree:
// one handle, and no limit of watched folders as inotify has. Folders added
// below it only note that they are watched (which tells later whether a
// name that went away was a folder: the record does not say).
//
// Windows reports no close: a file made or written is kMade or kActive until
// the follower finds it quiet; a name moved in is complete. When the
// system's buffer overflows it completes the read with no records (or with
// ERROR_NOTIFY_ENUM_DIR), which is "events lost". Folders reached through a
// junction below the first are not followed by the system, so their
// changes are seen only by a refresh of everything.
#include "platform/folder_watch.h"

#include <windows.h>

#include <set>

#include "platform/code_page.h"
#include "platform/drive_map.h"
#include "platform/system_error.h"

namespace kestro {
namespace {

// 64 KiB: the most a read may ask for on a network share, and ample for a
// burst on a local disk before the follower reads again.
constexpr DWORD kRecordBufferBytes = 64 * 1024;
constexpr DWORD kWatchedChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                  FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { reset(INVALID_HANDLE_VALUE); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void reset(HANDLE handle) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Narrow names are in the ANSI code page; the system's are UTF-16.
std::wstring wideOf(const std::string& narrow) {
  const int length = MultiByteToWideChar(kCpAcp, 0, narrow.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  MultiByteToWideChar(kCpAcp, 0, narrow.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return std::wstring(wide.begin(), wide.end());
}

std::string narrowOf(const wchar_t* wide, int length) {
  if (length <= 0) return std::string();
  const auto* units = reinterpret_cast<const char16_t*>(wide);
  const int size = WideCharToMultiByte(kCpAcp, 0, units, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(kCpAcp, 0, units, length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

bool leadsToFolder(const std::string& windowsPath) {
  const auto host = hostPathOf(windowsPath);
  if (!host) return false;
  const DWORD attributes = ::GetFileAttributesW(wideOf(*host).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isInside(const std::string& path, const std::string& folder) {
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0;
}

class DirectoryChangesWatch final : public FolderWatch {
 public:
  DirectoryChangesWatch() {
    stopped_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    readDone_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopped_.valid() || !readDone_.valid()) {
      problem_ = "CreateEvent: " + systemErrorText(static_cast<int>(::GetLastError()));
    }
  }

  // The system writes into buffer_ until the read is cancelled and over.
  ~DirectoryChangesWatch() override { cancelRead(); }

  bool available() const override { return problem_.empty(); }
  const std::string& problem() const override { return problem_; }

  std::optional<WatchFailure> watch(const std::string& windowsFolder) override {
    if (!available()) return WatchFailure{false, problem_};
    if (folder_.valid() && isInside(windowsFolder, top_)) {
      added_.insert(windowsFolder);
      return std::nullopt;
    }
    if (folder_.valid()) return WatchFailure{false, "cannot watch " + windowsFolder + ": outside " + top_};
    const auto host = hostPathOf(windowsFolder);
    if (!host) return WatchFailure{false, windowsFolder + " is on no drive"};
    folder_.reset(::CreateFileW(wideOf(*host).c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!folder_.valid()) {
      return WatchFailure{false, "cannot watch " + windowsFolder + ": " +
                                     systemErrorText(static_cast<int>(::GetLastError()))};
    }
    top_ = windowsFolder;
    if (!startRead()) {
      const std::string error = systemErrorText(static_cast<int>(::GetLastError()));
      folder_.reset(INVALID_HANDLE_VALUE);
      top_.clear();
      return WatchFailure{false, "ReadDirectoryChangesW on " + windowsFolder + ": " + error};
    }
    added_.insert(windowsFolder);
    return std::nullopt;
  }

  void forgetBelow(const std::string& windowsFolder) override {
    for (auto below = added_.lower_bound(windowsFolder);
         below != added_.end() && isInside(*below, windowsFolder);) {
      below = added_.erase(below);
    }
    // The top itself forgotten (the music folder was replaced): its handle
    // holds the old folder, and the next folder added opens the new one.
    if (folder_.valid() && isInside(top_, windowsFolder)) {
      cancelRead();
      folder_.reset(INVALID_HANDLE_VALUE);
      top_.clear();
    }
  }

  bool watches(const std::string& windowsFolder) const override { return added_.count(windowsFolder) != 0; }

  Outcome wait(int waitMs, std::vector<WatchedChange>& changes) override {
    if (!available()) return Outcome::kStopped;
    const HANDLE waited[2] = {stopped_.get(), readDone_.get()};
    // Without a folder (it could not be opened) only the stop is waited for.
    const DWORD count = reading_ ? 2 : 1;
    const DWORD woke = ::WaitForMultipleObjects(count, waited, FALSE, waitMs < 0 ? INFINITE : static_cast<DWORD>(waitMs));
    if (woke == WAIT_OBJECT_0) return Outcome::kStopped;
    if (woke != WAIT_OBJECT_0 + 1) return Outcome::kChanges;
    DWORD got = 0;
    const bool read = ::GetOverlappedResult(folder_.get(), &overlapped_, &got, FALSE) != 0;
    reading_ = false;
    const bool lost = !read || got == 0;
    if (!lost) takeRecords(got, changes);
    // Asked again at once: what happens until then is kept by the system.
    if (!startRead()) return Outcome::kLostEvents;
    return lost ? Outcome::kLostEvents : Outcome::kChanges;
  }

  void stop() override { ::SetEvent(stopped_.get()); }

 private:
  bool startRead() {
    ::ResetEvent(readDone_.get());
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = readDone_.get();
    reading_ = ::ReadDirectoryChangesW(folder_.get(), buffer_, kRecordBufferBytes, TRUE, kWatchedChanges, nullptr,
                                       &overlapped_, nullptr) != 0;
    return reading_;
  }

  void cancelRead() {
    if (!reading_) return;
    ::CancelIoEx(folder_.get(), &overlapped_);
    DWORD got = 0;
    ::GetOverlappedResult(folder_.get(), &overlapped_, &got, TRUE);
    reading_ = false;
  }

  void takeRecords(DWORD got, std::vector<WatchedChange>& changes) {
    for (DWORD at = 0; at < got;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
      const std::string relative =
          narrowOf(record->FileName, static_cast<int>(record->FileNameLength / sizeof(WCHAR)));
      const std::size_t slash = relative.rfind('\\');
      WatchedChange change;
      change.folder = slash == std::string::npos ? top_ : top_ + relative.substr(0, slash + 1);
      change.name = slash == std::string::npos ? relative : relative.substr(slash + 1);
      const std::string path = change.folder + change.name;
      bool wanted = !change.name.empty();
      switch (record->Action) {
        case FILE_ACTION_ADDED:
          change.kind = WatchedChange::Kind::kMade;
          change.isFolder = leadsToFolder(path);
          break;
        case FILE_ACTION_RENAMED_NEW_NAME:
          change.kind = WatchedChange::Kind::kWritten;
          change.isFolder = leadsToFolder(path);
          break;
        case FILE_ACTION_MODIFIED:
          change.kind = WatchedChange::Kind::kActive;
          // A folder is "modified" whenever its entries change; those are
          // reported themselves.
          wanted = wanted && !leadsToFolder(path);
          break;
        case FILE_ACTION_REMOVED:
        case FILE_ACTION_RENAMED_OLD_NAME:
          change.kind = WatchedChange::Kind::kGone;
          change.isFolder = watches(path + "\\");
          break;
        default:
          wanted = false;
      }
      if (wanted) changes.push_back(std::move(change));
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }

  std::string problem_;
  OwnedHandle stopped_;
  OwnedHandle readDone_;
  OwnedHandle folder_;
  std::string top_;
  std::set<std::string> added_;
  OVERLAPPED overlapped_{};
  bool reading_ = false;
  // DWORD-aligned, as ReadDirectoryChangesW requires.
  alignas(DWORD) unsigned char buffer_[kRecordBufferBytes];
};

}  // namespace

std::unique_ptr<FolderWatch> makeFolderWatch() { return std::make_unique<DirectoryChangesWatch>(); }

}  // namespace kestro
