// The file-system library's FUSE 3 back end, on libfuse's low-level API.
// Each FUSE request is translated to the callback of the operations table:
// the kernel's inode numbers become callback paths (UTF-16, "\"), a
// callback's negative result becomes an errno, and no exception reaches
// libfuse. The mount is read-only at the kernel level, so changes are
// refused before they reach a callback and need no handlers here.
//
// The low-level API rather than the high-level one: inode numbers of our own
// that cost a packed record each and are given back when the kernel forgets
// them (and past a budget of them, the kernel is asked to let go of
// entries), and listings the kernel may keep (cache_readdir), which the
// high-level layer of libfuse 3.14 does not pass on.
//
// A directory listing is gathered from FindFiles once per open folder,
// shared by all the handles open on that folder, and served by offset, so a
// large directory costs one FindFiles however many handles read it and
// however many readdir requests the kernel makes (only a seek back past the
// part of a long listing still held costs another). Memory so grows with the
// folders open, not with the handles.
//
// A volume shared with allow_other shows another user (not root) only the
// files it could reach where they live: a name in a folder that shuts the
// user out is left out of its listings, and its look-up finds nothing. The
// listing stays one for all; each reader is served what it may see, and
// the kernel is let keep only what every caller may see.
#include "platform/dokan.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <malloc.h>
#include <linux/fuse.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/background.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/drive_map.h"
#include "platform/environment.h"
#include "platform/read_only_file.h"
#include "platform/linux/dokan_errors.h"
#include "platform/linux/entry_releaser.h"
#include "platform/linux/folder_reach.h"
#include "platform/linux/inode_table.h"
#include "platform/linux/read_permission.h"
#include "platform/linux/mount_point.h"
#include "platform/linux/shared_volume.h"
#include "platform/linux/signal_stop.h"
#include "platform/streamed_listing.h"

namespace kestro {
namespace {

constexpr double kForever = 365.0 * 24 * 3600;
// What the kernel is told of an entry's inode number in a plain listing:
// "not known", as a number that no tool takes for a deleted entry (0).
constexpr ino_t kUnknownInode = 0xffffffff;
constexpr std::size_t kLongListing = 100000;
// Inode numbers in use past which the kernel is asked to let go of entries:
// room for a million-entry listing with its attributes, so that `ls -l` of
// it asks nothing per entry, and for a walk below it.
constexpr std::size_t kDefaultInodeBudget = 1500000;
// How long what a folder lets a caller do is taken as known: long enough
// that a listing and the look-ups that follow it ask once per folder, short
// enough that a folder shut since is soon shut on the volume too.
constexpr std::chrono::seconds kReachLifetime{3};

// The listing of one folder, shared by the handles open on it: gathered by
// FindFiles with the record of the handle that first read it, which the
// folder keeps, as that handle may be closed first.
struct GatheredFolder {
  GatheredFolder() = default;
  // The gathering reads the members below; it ends before they go.
  ~GatheredFolder() { listing.abandonGathering(); }
  GatheredFolder(const GatheredFolder&) = delete;
  GatheredFolder& operator=(const GatheredFolder&) = delete;

  StreamedListing listing;
  DOKAN_FILE_INFO info{};  // DokanContext: this folder, for the fill function
  std::u16string path;
  bool keepsDetails = false;
};

// One per open file or directory, owned by fi->fh from open/opendir to
// release/releasedir.
struct OpenHandle {
  DOKAN_FILE_INFO info{};
  std::u16string path;      // the callbacks' path it was opened with
  std::string kernelPath;   // the same, as the kernel spells it
  // The host file the callbacks opened for it, which reads are served
  // from; -1 when they opened none. Owned by the callbacks' open file.
  int hostDescriptor = -1;
  // An open directory's listing, from its first read on, and this handle's
  // place among its readers.
  std::shared_ptr<GatheredFolder> folder;
  StreamedListing::ReaderId reader = 0;
  // Who opened it, when that caller is shown only what it could reach
  // where it lives; the folder is listed to it as to the one who opened it.
  std::optional<Caller> restrictedTo;
};

struct Volume {
  DOKAN_OPTIONS* options;
  const DOKAN_OPERATIONS* operations;
  std::time_t mountedAt;
  uid_t owner;
  gid_t group;
  // How long the kernel may keep what it was told of an entry's attributes.
  double attributeTimeout;
  // Whether the kernel may keep a folder's listing and serve it again.
  bool keepsListings;
  InodeTable inodes;
  // Handles still open when the volume goes away get no release; they are
  // freed when the loop ends.
  std::mutex openHandlesMutex;
  std::unordered_set<OpenHandle*> openHandles;
  // The listing of each folder that an open handle has read, by kernel path.
  std::mutex gatheredFoldersMutex;
  std::unordered_map<std::string, std::weak_ptr<GatheredFolder>> gatheredFolders;
  // Where listings may change: the folders opened since the kernel was last
  // told to drop what it kept of their listings, which are all it may keep.
  std::mutex listedFoldersMutex;
  std::unordered_set<fuse_ino_t> listedFolders;
  // Mounted with allow_other: callers other than its user and root are
  // shown only what they could reach.
  bool sharedWithOthers = false;
  FolderReach reach{kReachLifetime};
};

// The volume being served, for DokanNotifyCatalogueChanged, which comes from
// a thread of the callers' own.
std::mutex liveVolumeMutex;
Volume* liveVolume = nullptr;
fuse_session* liveSession = nullptr;

Volume& volumeOf(fuse_req_t request) { return *static_cast<Volume*>(fuse_req_userdata(request)); }

std::u16string callbackPath(const std::string& kernelPath) {
  // UTF-8 takes at least as many bytes as UTF-16 takes units, so one pass
  // into room for every byte converts the whole path.
  std::u16string path(kernelPath.size() + 1, u'\0');
  const int count = MultiByteToWideChar(kCpAcp, 0, kernelPath.c_str(), -1, path.data(),
                                        static_cast<int>(path.size()));
  path.resize(count > 1 ? static_cast<std::size_t>(count - 1) : 0);
  for (char16_t& unit : path) {
    if (unit == u'/') unit = u'\\';
  }
  if (path.empty()) path.push_back(u'\\');
  return path;
}

std::string childPath(const std::string& parent, std::string_view name) {
  std::string path = parent;
  if (path.size() > 1) path.push_back('/');
  path.append(name);
  return path;
}

DOKAN_FILE_INFO freshInfo(fuse_req_t request, bool isDirectory) {
  DOKAN_FILE_INFO info{};
  info.DokanOptions = volumeOf(request).options;
  info.ProcessId = static_cast<std::uint32_t>(fuse_req_ctx(request)->pid);
  info.IsDirectory = isDirectory ? 1 : 0;
  return info;
}

OpenHandle* handleOf(const fuse_file_info* fi) {
  return fi != nullptr ? reinterpret_cast<OpenHandle*>(fi->fh) : nullptr;
}

void keepHandle(Volume& volume, fuse_file_info* fi, std::unique_ptr<OpenHandle> handle) {
  std::lock_guard<std::mutex> lock(volume.openHandlesMutex);
  volume.openHandles.insert(handle.get());
  fi->fh = reinterpret_cast<std::uint64_t>(handle.release());
}

// The handle no longer reads its folder's listing; the last reader lets go
// of it, which ends its gathering.
void leaveFolder(Volume& volume, OpenHandle& handle) {
  std::shared_ptr<GatheredFolder> folder = std::move(handle.folder);
  if (!folder) return;
  folder->listing.removeReader(handle.reader);
  {
    std::lock_guard<std::mutex> lock(volume.gatheredFoldersMutex);
    if (folder.use_count() == 1) volume.gatheredFolders.erase(handle.kernelPath);
  }
  const bool heldALongListing = folder->listing.size() >= kLongListing;
  folder.reset();
  // The memory of a long listing, freed by pieces, is not all given back to
  // the system on its own.
  if (heldALongListing) ::malloc_trim(0);
}

// Cleanup then CloseFile, as a Windows handle is cleaned up and closed.
void closeHandle(Volume& volume, OpenHandle* handle) {
  leaveFolder(volume, *handle);
  const DOKAN_OPERATIONS& operations = *volume.operations;
  if (operations.Cleanup != nullptr) operations.Cleanup(handle->path.c_str(), &handle->info);
  if (operations.CloseFile != nullptr) operations.CloseFile(handle->path.c_str(), &handle->info);
  {
    std::lock_guard<std::mutex> lock(volume.openHandlesMutex);
    volume.openHandles.erase(handle);
  }
  delete handle;
}

int toErrno(int result) { return result < 0 ? errnoOfDokanResult(result) : 0; }

// Runs one request. `work` either replies and returns 0, or returns the
// errno to reply with; anything it throws before replying is answered with
// an errno, since an exception must not unwind through libfuse's C frames.
template <typename Work>
void answer(fuse_req_t request, Work work) noexcept {
  int error;
  try {
    error = work();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  } catch (...) {
    error = EIO;
  }
  if (error != 0) fuse_reply_err(request, error);
}

timespec timeOf(std::uint64_t ticks) {
  constexpr std::uint64_t kTicksFrom1601To1970 = 11644473600ull * 10000000ull;
  timespec converted{};
  if (ticks < kTicksFrom1601To1970) return converted;
  converted.tv_sec = static_cast<time_t>((ticks - kTicksFrom1601To1970) / 10000000u);
  converted.tv_nsec = static_cast<long>((ticks % 10000000u) * 100u);
  return converted;
}

std::uint64_t ticksOf(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// What a look-up's or a listing's record says of its entry.
template <typename Record>
ListedDetails detailsOf(const Record& record) {
  ListedDetails details;
  details.attributes = record.dwFileAttributes;
  details.size = (std::uint64_t{record.nFileSizeHigh} << 32) | record.nFileSizeLow;
  details.lastWriteTime = ticksOf(record.ftLastWriteTime);
  details.lastAccessTime = ticksOf(record.ftLastAccessTime);
  details.fileIndex = (std::uint64_t{record.nFileIndexHigh} << 32) | record.nFileIndexLow;
  details.access = record.Access;
  return details;
}

// What the kernel is told of a path, from what its callbacks said of it. A
// callback that gives no time leaves the mount's own.
void fillAttributes(const Volume& volume, const ListedDetails& details, fuse_ino_t inode,
                    struct stat* st) {
  std::memset(st, 0, sizeof *st);
  const bool isDirectory = (details.attributes & kFileAttributeDirectory) != 0;
  // A file that stands for a host file has that file's owner and rights,
  // which default_permissions makes the kernel enforce for every caller.
  const HostAccess& access = details.access;
  const bool hasHostRights = !isDirectory && access.known != 0;
  st->st_ino = inode;
  st->st_mode = isDirectory      ? (S_IFDIR | 0555)
                : hasHostRights ? (S_IFREG | static_cast<mode_t>(access.permissions & 0777))
                                : (S_IFREG | 0444);
  // A file with a file index has other names on the volume.
  st->st_nlink = isDirectory || details.fileIndex != 0 ? 2 : 1;
  st->st_uid = hasHostRights ? static_cast<uid_t>(access.owner) : volume.owner;
  st->st_gid = hasHostRights ? static_cast<gid_t>(access.group) : volume.group;
  st->st_size = static_cast<off_t>(details.size);
  st->st_blksize = 4096;
  // du counts blocks, not sizes.
  st->st_blocks = (st->st_size + 511) / 512;
  const timespec mounted{volume.mountedAt, 0};
  st->st_mtim = details.lastWriteTime != 0 ? timeOf(details.lastWriteTime) : mounted;
  st->st_atim = details.lastAccessTime != 0 ? timeOf(details.lastAccessTime) : st->st_mtim;
  st->st_ctim = st->st_mtim;
}

// GetFileInformation's answer for `path`; 0 or an errno.
int informationOf(const Volume& volume, const std::string& kernelPath, DOKAN_FILE_INFO* info,
                  ListedDetails& details) {
  details = ListedDetails{};
  if (volume.operations->GetFileInformation != nullptr) {
    BY_HANDLE_FILE_INFORMATION information{};
    const int result = volume.operations->GetFileInformation(callbackPath(kernelPath).c_str(),
                                                             &information, info);
    if (result < 0) return toErrno(result);
    details = detailsOf(information);
    return 0;
  }
  if (kernelPath != "/") return ENOENT;
  details.attributes = kFileAttributeDirectory | kFileAttributeReadOnly;
  return 0;
}

// The number `name` in `parent` is handed out as: the one its file shares
// with its other names, or one of its own.
fuse_ino_t inodeFor(Volume& volume, fuse_ino_t parent, const char* name,
                    const ListedDetails& details) {
  if (details.fileIndex != 0) return volume.inodes.addFile(parent, name, details.fileIndex);
  return volume.inodes.add(parent, name);
}

// The caller of `request`, with its supplementary groups: a file's group,
// or any folder's on the way to it, may be one of them.
Caller callerOf(fuse_req_t request) {
  const fuse_ctx* context = fuse_req_ctx(request);
  Caller caller{context->uid, context->gid, {}};
  if (caller.user == 0) return caller;
  std::vector<gid_t> groups(32);
  for (;;) {
    const int count = fuse_req_getgroups(request, static_cast<int>(groups.size()), groups.data());
    // Not known (the caller is gone, or /proc is not there): no groups,
    // which can only deny.
    if (count < 0) return caller;
    if (static_cast<std::size_t>(count) <= groups.size()) {
      groups.resize(static_cast<std::size_t>(count));
      break;
    }
    groups.resize(static_cast<std::size_t>(count));
  }
  caller.supplementaryGroups = std::move(groups);
  return caller;
}

// The caller of `request` when it is shown only what it could reach where
// it lives: another user than the one who mounted, and not root, on a
// volume shared with allow_other. Nothing for those who see everything.
std::optional<Caller> restrictedCallerOf(const Volume& volume, fuse_req_t request) {
  if (!volume.sharedWithOthers) return std::nullopt;
  const uid_t user = fuse_req_ctx(request)->uid;
  if (user == 0 || user == volume.owner) return std::nullopt;
  return callerOf(request);
}

// Whether the caller of `request` is to find nothing where `details`
// describes a file: one in a folder that the caller could not reach.
bool hiddenFromCaller(Volume& volume, fuse_req_t request, const ListedDetails& details) {
  if (details.access.folder == 0) return false;
  const std::optional<Caller> caller = restrictedCallerOf(volume, request);
  return caller && !volume.reach.mayReach(*caller, details.access.folder);
}

fuse_entry_param entryOf(Volume& volume, fuse_ino_t inode, const ListedDetails& details) {
  fuse_entry_param entry{};
  entry.ino = inode;
  fillAttributes(volume, details, inode, &entry.attr);
  entry.attr_timeout = volume.attributeTimeout;
  // Names never change while the volume is mounted. But what the kernel
  // keeps of a name it shows to every caller without asking: a file that
  // some user could not reach is asked for again at every look-up, so that
  // each caller is answered for itself.
  const bool someMayNotSee = volume.sharedWithOthers && details.access.folder != 0 &&
                             !volume.reach.everyoneMayReach(details.access.folder);
  entry.entry_timeout = someMayNotSee ? 0 : kForever;
  return entry;
}

void kestroInit(void* userdata, fuse_conn_info* connection) {
  // Attributes come with a listing (readdirplus) so that `ls -l` and file
  // managers cost no round trip per entry; adaptively, so that `ls -f` does
  // not pay for attributes it does not ask for. The kernel asks for them
  // with the rest of a listing once an entry handed with them is looked at,
  // so a listing whose entries are all looked at gets them all either way;
  // asking always took a first `ls -f` of 50,000 entries from 0.1 s to
  // 0.3 s without --playable (a look-up of each entry) and from 0.3 to
  // 0.55 s with it.
  connection->want |= connection->capable & (FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  // Reads of host files go from their page cache to the kernel's by splice.
  connection->want |= connection->capable & FUSE_CAP_SPLICE_WRITE;
  auto* volume = static_cast<Volume*>(userdata);
  // Files that live elsewhere may change: a size kept too long would cut
  // reads short (the kernel reads no further than the size it knows). What
  // we are told of when it changes is kept until then; what we are not, for
  // a second.
  const DOKAN_OPTIONS& options = *volume->options;
  const bool untoldChanges = options.FilesMayChange != 0 && options.ListingsMayChange == 0;
  volume->attributeTimeout = untoldChanges ? 1.0 : kForever;
  // A listing the kernel keeps is served without its entries' attributes.
  // Once those have expired, a stat of each entry (`ls -l`, a file manager
  // coming back to a folder) costs a request of its own, each a look-up in
  // the catalogue and a stat of the file: at 50,000 files that took several
  // times the first listing, which a listing asked of us again, bringing
  // every entry's attributes along, does not.
  volume->keepsListings = !untoldChanges;
}

void kestroLookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  answer(request, [&] {
    Volume& volume = volumeOf(request);
    std::string path;
    if (!volume.inodes.pathOf(parent, path)) return ESTALE;
    path = childPath(path, name);
    DOKAN_FILE_INFO info = freshInfo(request, false);
    ListedDetails details;
    if (const int error = informationOf(volume, path, &info, details)) return error;
    if (hiddenFromCaller(volume, request, details)) return ENOENT;
    const fuse_ino_t inode = inodeFor(volume, parent, name, details);
    if (inode == 0) return ESTALE;
    const fuse_entry_param entry = entryOf(volume, inode, details);
    // The kernel that did not take the entry will never forget it.
    if (fuse_reply_entry(request, &entry) != 0) volume.inodes.forget(inode, 1);
    return 0;
  });
}

void kestroForget(fuse_req_t request, fuse_ino_t inode, std::uint64_t count) {
  volumeOf(request).inodes.forget(inode, count);
  fuse_reply_none(request);
}

void kestroForgetMulti(fuse_req_t request, std::size_t count, fuse_forget_data* forgets) {
  Volume& volume = volumeOf(request);
  for (std::size_t i = 0; i < count; ++i) volume.inodes.forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(request);
}

void kestroGetattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info* fi) {
  answer(request, [&] {
    Volume& volume = volumeOf(request);
    std::string path;
    if (!volume.inodes.pathOf(inode, path)) return ESTALE;
    DOKAN_FILE_INFO scratch = freshInfo(request, false);
    OpenHandle* handle = handleOf(fi);
    ListedDetails details;
    if (const int error = informationOf(volume, path, handle ? &handle->info : &scratch, details)) {
      return error;
    }
    // A name the kernel kept from before its folder was shut.
    if (hiddenFromCaller(volume, request, details)) return ENOENT;
    struct stat st;
    fillAttributes(volume, details, inode, &st);
    fuse_reply_attr(request, &st, volume.attributeTimeout);
    return 0;
  });
}

// Opens `inode` for a handle: `open` is the callback that opens it.
template <typename Open>
void openHandle(fuse_req_t request, fuse_ino_t inode, fuse_file_info* fi, bool isDirectory,
                Open open) {
  answer(request, [&] {
    Volume& volume = volumeOf(request);
    auto handle = std::make_unique<OpenHandle>();
    if (!volume.inodes.pathOf(inode, handle->kernelPath)) return ESTALE;
    handle->info = freshInfo(request, isDirectory);
    handle->info.DokanContext = reinterpret_cast<std::uint64_t>(handle.get());
    handle->path = callbackPath(handle->kernelPath);
    if (const int error = open(volume, *handle)) return error;
    OpenHandle* opened = handle.get();
    keepHandle(volume, fi, std::move(handle));
    if (fuse_reply_open(request, fi) != 0) closeHandle(volume, opened);
    return 0;
  });
}

void kestroOpendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* fi) {
  Volume& opened = volumeOf(request);
  std::optional<Caller> restricted = restrictedCallerOf(opened, request);
  // A listing is the same for the whole life of the mount: the kernel may
  // keep it and serve the next `ls` of the folder itself, where it keeps
  // the entries' attributes as long (see kestroInit). Only a listing of
  // everything: the kernel serves what it keeps to every caller, and one
  // shown less neither reads nor fills it (nor drops it: keep_cache).
  fi->cache_readdir = opened.keepsListings && !restricted ? 1 : 0;
  fi->keep_cache = opened.keepsListings ? 1 : 0;
  // Where listings may change, the kernel keeps one only until told that
  // it did; it is told of the folders opened since the last change.
  if (opened.options->ListingsMayChange != 0) {
    std::lock_guard<std::mutex> lock(opened.listedFoldersMutex);
    opened.listedFolders.insert(inode);
  }
  openHandle(request, inode, fi, true, [&restricted](Volume& volume, OpenHandle& handle) {
    handle.restrictedTo = std::move(restricted);
    if (volume.operations->OpenDirectory == nullptr) return 0;
    return toErrno(volume.operations->OpenDirectory(handle.path.c_str(), &handle.info));
  });
}

// Where the file open on `descriptor` lives now, or "" when that cannot be
// told.
std::string pathOfDescriptor(int descriptor) {
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  std::string path(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "";
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// 0 when the caller of `request` may read the host file the callbacks
// opened, as it is now and where it is now: what a look-up said of the name
// may be stale, or the name may have been made to lead to another file
// since, and a file the caller could not reach by its own path stays out of
// its reach here too.
int callerMayRead(fuse_req_t request, int descriptor) {
  struct stat opened;
  if (::fstat(descriptor, &opened) != 0) return EIO;
  const Caller caller = callerOf(request);
  if (caller.user == 0) return 0;
  if (!mayRead(caller, opened)) return EACCES;
  return mayReach(caller, pathOfDescriptor(descriptor)) ? 0 : EACCES;
}

void kestroOpen(fuse_req_t request, fuse_ino_t inode, fuse_file_info* fi) {
  openHandle(request, inode, fi, false, [request, fi](Volume& volume, OpenHandle& handle) {
    const DOKAN_OPERATIONS& operations = *volume.operations;
    if (operations.CreateFile == nullptr) return 0;
    const int accessMode = fi->flags & O_ACCMODE;
    std::uint32_t access = accessMode == O_WRONLY ? kGenericWrite : kGenericRead;
    if (accessMode == O_RDWR) access |= kGenericWrite;
    const std::uint32_t disposition =
        (fi->flags & O_TRUNC) != 0 ? kTruncateExisting : kOpenExisting;
    const int result =
        operations.CreateFile(handle.path.c_str(), access, 3, disposition, 0, &handle.info);
    if (result < 0) return toErrno(result);
    const ReadOnlyFile* hostFile =
        operations.OpenedHostFile != nullptr ? operations.OpenedHostFile(&handle.info) : nullptr;
    if (hostFile == nullptr) return 0;
    if (const int error = callerMayRead(request, hostFile->descriptor())) {
      if (operations.Cleanup != nullptr) operations.Cleanup(handle.path.c_str(), &handle.info);
      if (operations.CloseFile != nullptr) operations.CloseFile(handle.path.c_str(), &handle.info);
      return error;
    }
    handle.hostDescriptor = hostFile->descriptor();
    return 0;
  });
}

void kestroRelease(fuse_req_t request, fuse_ino_t, fuse_file_info* fi) {
  answer(request, [&] {
    if (OpenHandle* handle = handleOf(fi)) closeHandle(volumeOf(request), handle);
    fi->fh = 0;
    fuse_reply_err(request, 0);
    return 0;
  });
}

int fillFindData(WIN32_FIND_DATAW* findData, DOKAN_FILE_INFO* info) {
  auto* folder = reinterpret_cast<GatheredFolder*>(info->DokanContext);
  if (folder == nullptr || findData == nullptr) return 1;
  // cFileName is terminated by contract; a name that is not would be cut.
  findData->cFileName[259] = u'\0';
  // 259 units take at most three bytes each in UTF-8.
  char name[259 * 3 + 1];
  const int count =
      WideCharToMultiByte(kCpAcp, 0, findData->cFileName, -1, name, sizeof name, nullptr, nullptr);
  // A name that held a backslash on its own drive is listed as catalogued,
  // with U+F05C: handed back by the kernel, a backslash would be taken for
  // a separator and the name could not be looked up or opened.
  const std::string_view text(name, count > 0 ? static_cast<std::size_t>(count - 1) : 0);
  // Such names cannot be handed to the kernel as one entry of a folder.
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos) {
    return 0;
  }
  const bool isDirectory = (findData->dwFileAttributes & kFileAttributeDirectory) != 0;
  try {
    if (folder->keepsDetails) {
      // Where listed files are files, a find record says of its entry what
      // GetFileInformation would: the attributes come with the listing.
      const ListedDetails details = detailsOf(*findData);
      folder->listing.add(text, isDirectory, &details, findData->Access.folder);
    } else {
      folder->listing.add(text, isDirectory, nullptr, findData->Access.folder);
    }
  } catch (const StreamedListing::Abandoned&) {
    // Unwinds the FindFiles that no one reads any more.
    throw;
  } catch (...) {
    return 1;
  }
  return 0;
}

// Makes the handle a reader of its folder's listing: the one other handles
// of that folder read, or a new one, gathered from here on.
void joinFolder(Volume& volume, OpenHandle& handle) {
  std::shared_ptr<GatheredFolder> folder;
  bool isNew = false;
  {
    std::lock_guard<std::mutex> lock(volume.gatheredFoldersMutex);
    std::weak_ptr<GatheredFolder>& known = volume.gatheredFolders[handle.kernelPath];
    folder = known.lock();
    if (!folder) {
      folder = std::make_shared<GatheredFolder>();
      folder->info = handle.info;
      folder->info.DokanContext = reinterpret_cast<std::uint64_t>(folder.get());
      folder->path = handle.path;
      folder->keepsDetails = volume.options->ListedFilesAreFiles != 0;
      known = folder;
      isNew = true;
    }
  }
  handle.reader = folder->listing.addReader();
  handle.folder = folder;
  if (!isNew) return;
  const auto findFiles = volume.operations->FindFiles;
  GatheredFolder* gathered = folder.get();
  // The folder outlives its gathering: the last reader to leave ends it.
  folder->listing.start([gathered, findFiles] {
    ListedDetails details;
    details.attributes = kFileAttributeDirectory | kFileAttributeReadOnly;
    const ListedDetails* dotDetails = gathered->keepsDetails ? &details : nullptr;
    gathered->listing.add(".", true, dotDetails);
    gathered->listing.add("..", true, dotDetails);
    if (findFiles == nullptr) return 0;
    const int result = findFiles(gathered->path.c_str(), fillFindData, &gathered->info);
    return result < 0 ? -toErrno(result) : 0;
  });
}

bool isDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// One readdir request, plain or with each entry's attributes (plus).
void serveListing(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                  fuse_file_info* fi, bool plus) {
  std::vector<fuse_ino_t> handedOut;
  Volume& volume = volumeOf(request);
  answer(request, [&] {
    OpenHandle* handle = handleOf(fi);
    if (handle == nullptr) return EBADF;
    if (!handle->folder) joinFolder(volume, *handle);
    // A listed file that a look-up may call a folder goes to the kernel as
    // of unknown kind rather than as a file: a walker (fts, and so du) that
    // is told "file" by readdir and then "folder" by stat aborts, while one
    // told "unknown" asks stat and sees one kind. "Folder" would be right
    // only as long as every path is a folder; "unknown" stays right
    // whatever GetFileInformation says.
    const bool listedFilesAreFiles = volume.options->ListedFilesAreFiles != 0;
    std::vector<char> buffer(size);
    std::size_t used = 0;
    // Out before the reply: what a callback traced for an entry is written
    // before anyone can see the entry.
    std::optional<HeldStandardError> heldTrace(std::in_place);
    StreamedListing::Shows shows;
    if (handle->restrictedTo) {
      // The files of one folder come one after another: a folder is asked
      // about once for them all.
      shows = [&volume, &caller = *handle->restrictedTo, folder = std::uint32_t{0},
               reachable = true](const StreamedListing::Entry& entry) mutable {
        if (entry.hostFolder == 0) return true;
        if (entry.hostFolder != folder) {
          folder = entry.hostFolder;
          reachable = volume.reach.mayReach(caller, folder);
        }
        return reachable;
      };
    }
    const int result = handle->folder->listing.serveEntries(
        handle->reader, static_cast<std::size_t>(offset), shows,
        [&](const StreamedListing::Entry& entry, std::size_t next) {
          char* at = buffer.data() + used;
          const std::size_t room = size - used;
          const auto nextOffset = static_cast<off_t>(next);
          if (!plus) {
            struct stat st {};
            st.st_ino = std::strcmp(entry.name, ".") == 0 ? inode : kUnknownInode;
            st.st_mode = entry.isDirectory ? S_IFDIR : listedFilesAreFiles ? S_IFREG : 0;
            const std::size_t bytes = fuse_add_direntry(request, at, room, entry.name, &st, nextOffset);
            if (bytes > room) return false;
            used += bytes;
            return true;
          }
          const std::size_t bytes = fuse_add_direntry_plus(request, nullptr, 0, entry.name, nullptr, 0);
          if (bytes > room) return false;
          fuse_entry_param param{};
          bool unknownKind = false;
          if (isDotOrDotDot(entry.name)) {
            // No inode is handed out for these: the kernel knows them.
            param.attr.st_ino = std::strcmp(entry.name, ".") == 0 ? inode : kUnknownInode;
            param.attr.st_mode = S_IFDIR;
          } else {
            ListedDetails details;
            const std::string path = childPath(handle->kernelPath, entry.name);
            DOKAN_FILE_INFO info = freshInfo(request, false);
            const bool known = entry.details != nullptr
                                   ? (details = *entry.details, true)
                                   : informationOf(volume, path, &info, details) == 0;
            const fuse_ino_t child = known ? inodeFor(volume, inode, entry.name, details) : 0;
            if (child != 0) {
              handedOut.push_back(child);
              param = entryOf(volume, child, details);
            } else {
              // Listed without attributes: a look-up will tell.
              param.attr.st_ino = kUnknownInode;
              param.attr.st_mode = S_IFDIR;
            }
            unknownKind = !entry.isDirectory && !listedFilesAreFiles;
          }
          fuse_add_direntry_plus(request, at, room, entry.name, &param, nextOffset);
          // The entry's kind is the listing's, whatever its attributes say.
          if (unknownKind) reinterpret_cast<fuse_direntplus*>(at)->dirent.type = DT_UNKNOWN;
          used += bytes;
          return true;
        });
    heldTrace.reset();
    if (result < 0 && used == 0) return -result;
    // The kernel that did not take the entries will never forget them.
    if (fuse_reply_buf(request, buffer.data(), used) != 0) {
      for (const fuse_ino_t child : handedOut) volume.inodes.forget(child, 1);
    }
    return 0;
  });
}

void kestroReaddir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                   fuse_file_info* fi) {
  serveListing(request, inode, size, offset, fi, false);
}

void kestroReaddirplus(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                       fuse_file_info* fi) {
  serveListing(request, inode, size, offset, fi, true);
}

void kestroRead(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset,
                fuse_file_info* fi) {
  answer(request, [&] {
    OpenHandle* handle = handleOf(fi);
    if (handle == nullptr) return EBADF;
    if (handle->hostDescriptor >= 0) {
      // Straight from the host file to the kernel: spliced from its page
      // cache where the kernel allows, else one copy, not three. A short
      // read at the end of the file is answered short, as a read is.
      fuse_bufvec data = FUSE_BUFVEC_INIT(size);
      data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
      data.buf[0].fd = handle->hostDescriptor;
      data.buf[0].pos = offset;
      // It answers the request itself, with an error where reading failed.
      fuse_reply_data(request, &data, static_cast<fuse_buf_copy_flags>(0));
      return 0;
    }
    const DOKAN_OPERATIONS& operations = *volumeOf(request).operations;
    if (operations.ReadFile == nullptr) {
      fuse_reply_buf(request, nullptr, 0);
      return 0;
    }
    // One buffer per worker thread, reused by every read it serves.
    thread_local std::vector<char> buffer;
    const auto length = static_cast<std::uint32_t>(size > 0x7fffffff ? 0x7fffffff : size);
    if (buffer.size() < length) buffer.resize(length);
    std::uint32_t readLength = 0;
    const int result = operations.ReadFile(handle->path.c_str(), buffer.data(), length,
                                           &readLength, offset, &handle->info);
    if (result < 0) return toErrno(result);
    fuse_reply_buf(request, buffer.data(), readLength < length ? readLength : length);
    return 0;
  });
}

void flushFile(fuse_req_t request, fuse_file_info* fi) {
  answer(request, [&] {
    const DOKAN_OPERATIONS& operations = *volumeOf(request).operations;
    OpenHandle* handle = handleOf(fi);
    int error = 0;
    if (operations.FlushFileBuffers != nullptr && handle != nullptr) {
      error = toErrno(operations.FlushFileBuffers(handle->path.c_str(), &handle->info));
    }
    fuse_reply_err(request, error);
    return 0;
  });
}

void kestroFlush(fuse_req_t request, fuse_ino_t, fuse_file_info* fi) { flushFile(request, fi); }
void kestroFsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info* fi) {
  flushFile(request, fi);
}

void kestroStatfs(fuse_req_t request, fuse_ino_t) {
  answer(request, [&] {
    struct statvfs st {};
    st.f_bsize = st.f_frsize = 4096;
    st.f_namemax = 255;
    const DOKAN_OPERATIONS& operations = *volumeOf(request).operations;
    if (operations.GetDiskFreeSpace != nullptr) {
      std::uint64_t available = 0, total = 0, free = 0;
      DOKAN_FILE_INFO info = freshInfo(request, true);
      const int result = operations.GetDiskFreeSpace(&available, &total, &free, &info);
      if (result < 0) return toErrno(result);
      st.f_blocks = total / 4096;
      st.f_bfree = free / 4096;
      st.f_bavail = available / 4096;
    }
    // `df -i` shows the inode numbers in use against their budget.
    const InodeTable& inodes = volumeOf(request).inodes;
    const std::size_t used = inodes.size();
    st.f_files = used > inodes.budget() ? used : inodes.budget();
    st.f_ffree = st.f_favail = st.f_files - used;
    fuse_reply_statfs(request, &st);
    return 0;
  });
}

fuse_lowlevel_ops makeFuseOperations() {
  fuse_lowlevel_ops ops{};
  ops.init = kestroInit;
  ops.lookup = kestroLookup;
  ops.forget = kestroForget;
  ops.forget_multi = kestroForgetMulti;
  ops.getattr = kestroGetattr;
  ops.open = kestroOpen;
  ops.read = kestroRead;
  ops.flush = kestroFlush;
  ops.release = kestroRelease;
  ops.fsync = kestroFsync;
  ops.opendir = kestroOpendir;
  ops.readdir = kestroReaddir;
  ops.readdirplus = kestroReaddirplus;
  ops.releasedir = kestroRelease;
  ops.statfs = kestroStatfs;
  return ops;
}

// What findmnt and df show as the volume's source: the music folder it
// shows, when it is a folder of the user's own; "kestro" for a drive's.
// Commas and backslashes are escaped, as FUSE reads its options.
std::string sourceName(bool atDrive) {
  const char* music = std::getenv(kMusicFolderVariable);
  if (atDrive && (music == nullptr || *music == '\0')) return "kestro";
  const std::string source = music != nullptr && *music != '\0' ? music : "kestro";
  std::string escaped;
  for (const char c : source) {
    if (c == ',' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// KESTRO_INODE_BUDGET, a whole number (0: no budget), or the default.
std::size_t inodeBudget() { return wholeNumberSetting("KESTRO_INODE_BUDGET", kDefaultInodeBudget); }

}  // namespace

int DokanMain(DOKAN_OPTIONS* options, const DOKAN_OPERATIONS* operations) {
  if (options == nullptr || operations == nullptr) {
    writeStandardError("kestro: no volume to mount: its options or operations are missing\n");
    return kDokanError;
  }
  // One heap for every thread of the volume, set before any of them exists.
  // A listing of a million entries is gathered on one thread and served on
  // others; with an arena per thread, what the kernel lets go of later
  // stays scattered over several heaps that cannot be given back (36 MiB
  // kept after a million-entry listing was let go, against none with one).
  ::mallopt(M_ARENA_MAX, 1);
  const bool atDrive = options->MountPoint == nullptr;
  const auto folder = atDrive ? driveFolder(options->DriveLetter) : std::string(options->MountPoint);
  if (!folder) {
    writeStandardError("kestro: the drive letter must be a letter from A to Z\n");
    return kDokanDriveLetterError;
  }
  const std::string& mountPoint = *folder;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    reportMountFailure(mountPoint, std::string("FUSE is not available: /dev/fuse: ") +
                                       std::strerror(errno));
    return kDokanDriverInstallError;
  }
  if (!prepareMountPoint(mountPoint, atDrive ? static_cast<char>(options->DriveLetter) : '\0')) {
    return kDokanMountError;
  }

  Volume volume{options, operations, std::time(nullptr), ::getuid(), ::getgid(),
                kForever, true, InodeTable(inodeBudget()), {}, {}, {}, {}, {}, {}};
  char program[] = "kestro";
  char option[] = "-o";
  // ro: the kernel refuses every change before it reaches a callback.
  std::string mountOptions = "ro,default_permissions,subtype=kestro,fsname=" + sourceName(atDrive);
  // Other users see a FUSE volume only when it is mounted with allow_other,
  // which fusermount3 grants an unprivileged user only when /etc/fuse.conf
  // says user_allow_other. default_permissions keeps the mode bits in force.
  volume.sharedWithOthers = sharedWithOtherUsers();
  if (volume.sharedWithOthers) mountOptions += ",allow_other";
  char* argv[] = {program, option, mountOptions.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  const fuse_lowlevel_ops fuseOperations = makeFuseOperations();
  fuse_session* session = fuse_session_new(&args, &fuseOperations, sizeof fuseOperations, &volume);
  fuse_opt_free_args(&args);  // parsing made its own copy
  if (session == nullptr) {
    reportMountFailure(mountPoint, "the FUSE library could not be started");
    return kDokanStartError;
  }
  // Before the mount: a signal that lands between the two would otherwise
  // end the process by default and leave the mount without its server.
  // One that lands before the loop runs makes the loop end at once.
  fuse_set_signal_handlers(session);
  if (fuse_session_mount(session, mountPoint.c_str()) != 0) {
    reportMountFailure(mountPoint, "the kernel refused the mount");
    fuse_remove_signal_handlers(session);
    fuse_session_destroy(session);
    return kDokanMountError;
  }
  const std::string place =
      atDrive ? std::string("drive ") + static_cast<char>(options->DriveLetter) + ":" : "the volume";
  if (options->DebugMode != 0) writeStandardError("Mounted " + place + " at " + mountPoint + "\n");
  volumeMounted();

  fuse_loop_config* loop = fuse_loop_cfg_create();
  if (options->ThreadCount > 0) {
    const auto threads = static_cast<unsigned>(options->ThreadCount);
    fuse_loop_cfg_set_max_threads(loop, threads);
    fuse_loop_cfg_set_idle_threads(loop, threads < 10 ? threads : 10);
  }
  std::optional<EntryReleaser> releaser;
  if (volume.inodes.budget() != InodeTable::kNoBudget) {
    releaser.emplace(volume.inodes, [session](std::uint64_t parent, const std::string& name) {
      return fuse_lowlevel_notify_inval_entry(session, parent, name.c_str(), name.size()) == 0;
    });
  }
  std::optional<SignalStop> signalStop;
  if (releaser) signalStop.emplace(session, ::pthread_self(), [&releaser] { releaser->finish(); });
  if (options->ListingsMayChange != 0) {
    std::lock_guard<std::mutex> lock(liveVolumeMutex);
    liveVolume = &volume;
    liveSession = session;
  }
  // The loop ends when the volume is unmounted, whatever unmounted it.
  fuse_session_loop_mt(session, loop);
  {
    // Waits for a notification under way, which an unmounted kernel
    // answers at once.
    std::lock_guard<std::mutex> lock(liveVolumeMutex);
    liveVolume = nullptr;
    liveSession = nullptr;
  }
  fuse_loop_cfg_destroy(loop);
  signalStop.reset();
  // After an unmount the kernel no longer waits for anything it was asked.
  releaser.reset();

  fuse_remove_signal_handlers(session);
  fuse_session_unmount(session);
  // Handles left open get no release; they are closed here as a release
  // would close them (freeing what CreateFile put in Context), after their
  // listings have been gathered, so no callback runs after Unmount.
  for (OpenHandle* handle : std::unordered_set<OpenHandle*>(volume.openHandles)) {
    closeHandle(volume, handle);
  }
  if (options->DebugMode != 0) writeStandardError("Unmounted " + place + " from " + mountPoint + "\n");
  if (operations->Unmount != nullptr) {
    DOKAN_FILE_INFO info{};
    info.DokanOptions = options;
    operations->Unmount(&info);
  }
  fuse_session_destroy(session);
  return kDokanSuccess;
}

void DokanNotifyCatalogueChanged(const std::vector<std::string>& changedNames) {
  std::lock_guard<std::mutex> live(liveVolumeMutex);
  if (liveVolume == nullptr) return;
  Volume& volume = *liveVolume;
  // Folders come and go with the music, and may have been given other
  // rights with it.
  volume.reach.forget();
  {
    // A folder opened from now on gathers its listing anew; those open
    // keep theirs.
    std::lock_guard<std::mutex> lock(volume.gatheredFoldersMutex);
    volume.gatheredFolders.clear();
  }
  std::unordered_set<fuse_ino_t> folders;
  {
    std::lock_guard<std::mutex> lock(volume.listedFoldersMutex);
    folders.swap(volume.listedFolders);
  }
  folders.insert(FUSE_ROOT_ID);
  const std::unordered_set<std::string> names(changedNames.begin(), changedNames.end());
  const auto entries = volume.inodes.entriesNamed(names);
  // Without any lock the callbacks take: the kernel handles these only
  // once the requests under way in the folder concerned are answered.
  for (const fuse_ino_t folder : folders) {
    fuse_lowlevel_notify_inval_inode(liveSession, folder, 0, 0);
  }
  // A file still open keeps its inode when its name goes: its attributes,
  // kept until now, and the pages read of it go too, or a file that grew
  // would be read only as far as the size the kernel knew.
  if (volume.options->FilesMayChange != 0) {
    for (const InodeTable::NamedEntry& entry : entries) {
      fuse_lowlevel_notify_inval_inode(liveSession, entry.inode, 0, 0);
    }
  }
  for (const InodeTable::NamedEntry& entry : entries) {
    fuse_lowlevel_notify_inval_entry(liveSession, entry.parent, entry.name.c_str(),
                                     entry.name.size());
  }
  // A playable file's one inode remembers only the folder it was last
  // found in; the kernel may hold its name in any folder that listed it.
  for (const fuse_ino_t folder : folders) {
    for (const std::string& name : names) {
      fuse_lowlevel_notify_inval_entry(liveSession, folder, name.c_str(), name.size());
    }
  }
}

}  // namespace kestro
