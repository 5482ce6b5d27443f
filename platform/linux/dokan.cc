// The file-system library's FUSE 3 back end. Each FUSE request is translated
// to the callback of the operations table: kernel paths (UTF-8, "/") become
// callback paths (UTF-16, "\"), a callback's negative result becomes an
// errno, and no exception reaches libfuse. The mount is read-only at the
// kernel level, so changes are refused before they reach a callback.
//
// A directory listing is gathered from FindFiles once per open directory and
// served by offset, so a large directory costs one FindFiles however many
// readdir requests the kernel makes.
#include "platform/dokan.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/drive_map.h"
#include "platform/linux/dokan_errors.h"
#include "platform/streamed_listing.h"

namespace kestro {
namespace {

constexpr double kForever = 365.0 * 24 * 3600;

// One per open file or directory, owned by fi->fh from open/opendir to
// release/releasedir.
struct OpenHandle {
  DOKAN_FILE_INFO info{};
  StreamedListing listing;  // of an open directory
  std::u16string path;      // the callbacks' path it was opened with
};

struct Volume {
  DOKAN_OPTIONS* options;
  const DOKAN_OPERATIONS* operations;
  std::time_t mountedAt;
  uid_t owner;
  gid_t group;
  // Handles still open when the volume goes away get no release; they are
  // freed when the loop ends.
  std::mutex openHandlesMutex;
  std::unordered_set<OpenHandle*> openHandles;
};

Volume& volume() { return *static_cast<Volume*>(fuse_get_context()->private_data); }
const DOKAN_OPERATIONS& operations() { return *volume().operations; }

std::u16string callbackPath(const char* kernelPath) {
  std::u16string path;
  const int count = MultiByteToWideChar(kCpAcp, 0, kernelPath, -1, nullptr, 0);
  if (count > 1) {
    path.resize(static_cast<std::size_t>(count));
    MultiByteToWideChar(kCpAcp, 0, kernelPath, -1, path.data(), count);
    path.pop_back();
  }
  for (char16_t& unit : path) {
    if (unit == u'/') unit = u'\\';
  }
  if (path.empty()) path.push_back(u'\\');
  return path;
}

DOKAN_FILE_INFO freshInfo(bool isDirectory) {
  DOKAN_FILE_INFO info{};
  info.DokanOptions = volume().options;
  info.ProcessId = static_cast<std::uint32_t>(fuse_get_context()->pid);
  info.IsDirectory = isDirectory ? 1 : 0;
  return info;
}

OpenHandle* handleOf(const fuse_file_info* fi) {
  return fi != nullptr ? reinterpret_cast<OpenHandle*>(fi->fh) : nullptr;
}

void keepHandle(fuse_file_info* fi, std::unique_ptr<OpenHandle> handle) {
  Volume& v = volume();
  std::lock_guard<std::mutex> lock(v.openHandlesMutex);
  v.openHandles.insert(handle.get());
  fi->fh = reinterpret_cast<std::uint64_t>(handle.release());
}

void dropHandle(fuse_file_info* fi) {
  OpenHandle* handle = handleOf(fi);
  if (handle == nullptr) return;
  Volume& v = volume();
  {
    std::lock_guard<std::mutex> lock(v.openHandlesMutex);
    v.openHandles.erase(handle);
  }
  delete handle;
  fi->fh = 0;
}

// The per-open record of a request: the open handle's, or a fresh one for
// requests that come without a handle.
DOKAN_FILE_INFO* infoFor(const fuse_file_info* fi, DOKAN_FILE_INFO& scratch, bool isDirectory) {
  if (OpenHandle* handle = handleOf(fi)) return &handle->info;
  scratch = freshInfo(isDirectory);
  return &scratch;
}

int toErrno(int result) { return result < 0 ? -errnoOfDokanResult(result) : 0; }

// Runs one request; anything thrown is answered with an errno, since an
// exception must not unwind through libfuse's C frames.
template <typename Request>
int guarded(Request request) noexcept {
  try {
    return request();
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (...) {
    return -EIO;
  }
}

timespec timeOf(const FILETIME& time) {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  constexpr std::uint64_t kTicksFrom1601To1970 = 11644473600ull * 10000000ull;
  timespec converted{};
  if (ticks < kTicksFrom1601To1970) return converted;
  converted.tv_sec = static_cast<time_t>((ticks - kTicksFrom1601To1970) / 10000000u);
  converted.tv_nsec = static_cast<long>((ticks % 10000000u) * 100u);
  return converted;
}

bool isSet(const FILETIME& time) {
  return time.dwHighDateTime != 0 || time.dwLowDateTime != 0;
}

// A callback that gives no time leaves the mount's own.
void fillTimes(struct stat* st, const BY_HANDLE_FILE_INFORMATION& information) {
  const timespec mounted{volume().mountedAt, 0};
  st->st_mtim = isSet(information.ftLastWriteTime) ? timeOf(information.ftLastWriteTime) : mounted;
  st->st_atim =
      isSet(information.ftLastAccessTime) ? timeOf(information.ftLastAccessTime) : st->st_mtim;
  st->st_ctim = st->st_mtim;
}

int kestroGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  return guarded([&] {
    std::memset(st, 0, sizeof *st);
    BY_HANDLE_FILE_INFORMATION information{};
    if (operations().GetFileInformation != nullptr) {
      DOKAN_FILE_INFO scratch;
      const int result = operations().GetFileInformation(callbackPath(path).c_str(), &information,
                                                         infoFor(fi, scratch, false));
      if (result < 0) return toErrno(result);
    } else if (std::strcmp(path, "/") == 0) {
      information.dwFileAttributes = kFileAttributeDirectory | kFileAttributeReadOnly;
    } else {
      return -ENOENT;
    }
    const bool isDirectory = (information.dwFileAttributes & kFileAttributeDirectory) != 0;
    st->st_mode = isDirectory ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    st->st_nlink = isDirectory ? 2 : 1;
    st->st_uid = volume().owner;
    st->st_gid = volume().group;
    st->st_size = static_cast<off_t>((std::uint64_t{information.nFileSizeHigh} << 32) |
                                     information.nFileSizeLow);
    st->st_blksize = 4096;
    // du counts blocks, not sizes.
    st->st_blocks = (st->st_size + 511) / 512;
    fillTimes(st, information);
    return 0;
  });
}

int kestroOpendir(const char* path, fuse_file_info* fi) {
  return guarded([&] {
    auto handle = std::make_unique<OpenHandle>();
    handle->info = freshInfo(true);
    handle->info.DokanContext = reinterpret_cast<std::uint64_t>(handle.get());
    handle->path = callbackPath(path);
    if (operations().OpenDirectory != nullptr) {
      const int result = operations().OpenDirectory(handle->path.c_str(), &handle->info);
      if (result < 0) return toErrno(result);
    }
    // A listing is the same for the whole life of the mount. (libfuse 3.14's
    // high-level layer does not yet hand these two to the kernel; later
    // releases do.)
    fi->cache_readdir = 1;
    fi->keep_cache = 1;
    keepHandle(fi, std::move(handle));
    return 0;
  });
}

int fillFindData(WIN32_FIND_DATAW* findData, DOKAN_FILE_INFO* info) {
  auto* handle = reinterpret_cast<OpenHandle*>(info->DokanContext);
  if (handle == nullptr || findData == nullptr) return 1;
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
  try {
    handle->listing.add(text, (findData->dwFileAttributes & kFileAttributeDirectory) != 0);
  } catch (...) {
    return 1;
  }
  return 0;
}

int kestroReaddir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset,
                  fuse_file_info* fi, fuse_readdir_flags) {
  return guarded([&] {
    OpenHandle* handle = handleOf(fi);
    if (handle == nullptr) return -EBADF;
    if (!handle->listing.started() || offset == 0) {
      const auto findFiles = operations().FindFiles;
      handle->listing.start([handle, findFiles, callbackPath = callbackPath(path)] {
        handle->listing.add(".", true);
        handle->listing.add("..", true);
        if (findFiles == nullptr) return 0;
        const int result = findFiles(callbackPath.c_str(), fillFindData, &handle->info);
        return result < 0 ? toErrno(result) : 0;
      });
    }
    // A listed file that getattr may call a folder goes to the kernel as of
    // unknown kind rather than as a file: a walker (fts, and so du) that is
    // told "file" by readdir and then "folder" by stat aborts, while one told
    // "unknown" asks stat and sees one kind. "Folder" would be right only as
    // long as every path is a folder; "unknown" stays right whatever getattr
    // says.
    const mode_t listedFileKind = volume().options->ListedFilesAreFiles != 0 ? S_IFREG : 0;
    struct stat st {};
    return handle->listing.serve(static_cast<std::size_t>(offset),
                                 [&](const char* name, bool isDirectory, std::size_t next) {
                                   st.st_mode = isDirectory ? S_IFDIR : listedFileKind;
                                   return filler(buffer, name, &st, static_cast<off_t>(next),
                                                 static_cast<fuse_fill_dir_flags>(0)) == 0;
                                 });
  });
}

// Cleanup then CloseFile, as a Windows handle is cleaned up and closed.
int closeHandle(const char* path, fuse_file_info* fi) {
  return guarded([&] {
    const std::u16string name = callbackPath(path != nullptr ? path : "/");
    DOKAN_FILE_INFO scratch;
    DOKAN_FILE_INFO* info = infoFor(fi, scratch, false);
    // The listing's gathering uses the handle until it ends.
    if (OpenHandle* handle = handleOf(fi)) handle->listing.finishGathering();
    if (operations().Cleanup != nullptr) operations().Cleanup(name.c_str(), info);
    if (operations().CloseFile != nullptr) operations().CloseFile(name.c_str(), info);
    dropHandle(fi);
    return 0;
  });
}

int kestroOpen(const char* path, fuse_file_info* fi) {
  return guarded([&] {
    auto handle = std::make_unique<OpenHandle>();
    handle->info = freshInfo(false);
    handle->info.DokanContext = reinterpret_cast<std::uint64_t>(handle.get());
    handle->path = callbackPath(path);
    if (operations().CreateFile != nullptr) {
      const int accessMode = fi->flags & O_ACCMODE;
      std::uint32_t access = accessMode == O_WRONLY ? kGenericWrite : kGenericRead;
      if (accessMode == O_RDWR) access |= kGenericWrite;
      const std::uint32_t disposition = (fi->flags & O_TRUNC) != 0 ? kTruncateExisting : kOpenExisting;
      const int result =
          operations().CreateFile(handle->path.c_str(), access, 3, disposition, 0, &handle->info);
      if (result < 0) return toErrno(result);
    }
    keepHandle(fi, std::move(handle));
    return 0;
  });
}

int kestroRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return guarded([&] {
    if (operations().ReadFile == nullptr) return 0;
    std::uint32_t readLength = 0;
    const auto length = static_cast<std::uint32_t>(size > 0x7fffffff ? 0x7fffffff : size);
    DOKAN_FILE_INFO scratch;
    const int result = operations().ReadFile(callbackPath(path).c_str(), buffer, length,
                                             &readLength, offset, infoFor(fi, scratch, false));
    if (result < 0) return toErrno(result);
    return static_cast<int>(readLength < length ? readLength : length);
  });
}

int kestroWrite(const char* path, const char* buffer, size_t size, off_t offset,
                fuse_file_info* fi) {
  return guarded([&] {
    if (operations().WriteFile == nullptr) return -EROFS;
    std::uint32_t written = 0;
    const auto length = static_cast<std::uint32_t>(size > 0x7fffffff ? 0x7fffffff : size);
    DOKAN_FILE_INFO scratch;
    const int result = operations().WriteFile(callbackPath(path).c_str(), buffer, length, &written,
                                              offset, infoFor(fi, scratch, false));
    if (result < 0) return toErrno(result);
    return static_cast<int>(written < length ? written : length);
  });
}

// Requests that change the volume. A null slot refuses them.
template <typename Call>
int change(bool present, Call call) {
  return guarded([&] { return present ? toErrno(call()) : -EROFS; });
}

int kestroMkdir(const char* path, mode_t) {
  return change(operations().CreateDirectory != nullptr, [&] {
    DOKAN_FILE_INFO info = freshInfo(true);
    return operations().CreateDirectory(callbackPath(path).c_str(), &info);
  });
}

int kestroRmdir(const char* path) {
  return change(operations().DeleteDirectory != nullptr, [&] {
    DOKAN_FILE_INFO info = freshInfo(true);
    return operations().DeleteDirectory(callbackPath(path).c_str(), &info);
  });
}

int kestroUnlink(const char* path) {
  return change(operations().DeleteFile != nullptr, [&] {
    DOKAN_FILE_INFO info = freshInfo(false);
    return operations().DeleteFile(callbackPath(path).c_str(), &info);
  });
}

int kestroRename(const char* from, const char* to, unsigned int flags) {
  return change(operations().MoveFile != nullptr, [&] {
    DOKAN_FILE_INFO info = freshInfo(false);
    return operations().MoveFile(callbackPath(from).c_str(), callbackPath(to).c_str(),
                                 (flags & RENAME_NOREPLACE) == 0 ? 1 : 0, &info);
  });
}

int kestroTruncate(const char* path, off_t size, fuse_file_info* fi) {
  return change(operations().SetEndOfFile != nullptr, [&] {
    DOKAN_FILE_INFO scratch;
    return operations().SetEndOfFile(callbackPath(path).c_str(), size, infoFor(fi, scratch, false));
  });
}

int kestroChmod(const char* path, mode_t mode, fuse_file_info* fi) {
  return change(operations().SetFileAttributes != nullptr, [&] {
    DOKAN_FILE_INFO scratch;
    const std::uint32_t attributes = (mode & 0222) == 0 ? kFileAttributeReadOnly : 0;
    return operations().SetFileAttributes(callbackPath(path).c_str(), attributes,
                                          infoFor(fi, scratch, false));
  });
}

FILETIME fileTimeOf(const timespec& time) {
  // 100-nanosecond intervals since 1601, as Windows counts.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull +
                              static_cast<std::uint64_t>(time.tv_nsec) / 100;
  return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

int kestroUtimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  return change(operations().SetFileTime != nullptr, [&] {
    DOKAN_FILE_INFO scratch;
    const FILETIME access = fileTimeOf(times[0]);
    const FILETIME write = fileTimeOf(times[1]);
    return operations().SetFileTime(callbackPath(path).c_str(), nullptr, &access, &write,
                                    infoFor(fi, scratch, false));
  });
}

int flushFile(const char* path, fuse_file_info* fi) {
  return guarded([&] {
    if (operations().FlushFileBuffers == nullptr) return 0;
    DOKAN_FILE_INFO scratch;
    return toErrno(
        operations().FlushFileBuffers(callbackPath(path).c_str(), infoFor(fi, scratch, false)));
  });
}

int kestroFlush(const char* path, fuse_file_info* fi) { return flushFile(path, fi); }
int kestroFsync(const char* path, int, fuse_file_info* fi) { return flushFile(path, fi); }

int kestroStatfs(const char*, struct statvfs* st) {
  return guarded([&] {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_namemax = 255;
    if (operations().GetDiskFreeSpace != nullptr) {
      std::uint64_t available = 0, total = 0, free = 0;
      DOKAN_FILE_INFO info = freshInfo(true);
      const int result = operations().GetDiskFreeSpace(&available, &total, &free, &info);
      if (result < 0) return toErrno(result);
      st->f_blocks = total / 4096;
      st->f_bfree = free / 4096;
      st->f_bavail = available / 4096;
    }
    return 0;
  });
}

void* kestroInit(fuse_conn_info* connection, fuse_config* config) {
  // Listings carry names and types only: every attribute is getattr's to
  // answer, so readdirplus would add nothing.
  connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS);
  // Listings carry their own offsets and names only; the kernel's inode
  // numbers are the library's.
  config->use_ino = 0;
  // Nothing on the volume changes while it is mounted, so the kernel may keep
  // what it learnt for as long as the mount lasts.
  config->entry_timeout = kForever;
  config->attr_timeout = kForever;
  // Files that live elsewhere may change: a size kept too long would cut
  // reads short (the kernel reads no further than the size it knows).
  auto* options = static_cast<Volume*>(fuse_get_context()->private_data)->options;
  if (options->FilesMayChange != 0) config->attr_timeout = 1.0;
  return fuse_get_context()->private_data;
}

fuse_operations makeFuseOperations() {
  fuse_operations ops{};
  ops.getattr = kestroGetattr;
  ops.mkdir = kestroMkdir;
  ops.unlink = kestroUnlink;
  ops.rmdir = kestroRmdir;
  ops.rename = kestroRename;
  ops.chmod = kestroChmod;
  ops.truncate = kestroTruncate;
  ops.open = kestroOpen;
  ops.read = kestroRead;
  ops.write = kestroWrite;
  ops.statfs = kestroStatfs;
  ops.flush = kestroFlush;
  ops.release = closeHandle;
  ops.fsync = kestroFsync;
  ops.opendir = kestroOpendir;
  ops.readdir = kestroReaddir;
  ops.releasedir = closeHandle;
  ops.init = kestroInit;
  ops.utimens = kestroUtimens;
  return ops;
}

void reportMountFailure(const std::string& mountPoint, const std::string& reason) {
  writeStandardError("kestro: cannot mount " + mountPoint + ": " + reason + "\n");
}

// Mount points in /proc/self/mountinfo escape space, tab, newline and
// backslash as three octal digits.
std::string decodedMountInfoPath(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      path += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

// Whether a kestro volume is mounted at `mountPoint` (of any process).
bool isKestroVolume(const std::string& mountPoint) {
  const std::size_t slash = mountPoint.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : mountPoint.substr(0, slash);
  char* resolved = ::realpath(parent.empty() ? "/" : parent.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string absolute =
      std::string(resolved) + "/" +
      (slash == std::string::npos ? mountPoint : mountPoint.substr(slash + 1));
  std::free(resolved);
  std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return false;
  bool found = false;
  char line[4096];
  while (!found && std::fgets(line, sizeof line, mounts) != nullptr) {
    // id parent major:minor root mount-point options ... - type source ...
    char point[4096], type[256];
    if (std::sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1) continue;
    const char* separator = std::strstr(line, " - ");
    if (separator == nullptr || std::sscanf(separator + 3, "%255s", type) != 1) continue;
    found = std::strcmp(type, "fuse.kestro") == 0 && decodedMountInfoPath(point) == absolute;
  }
  std::fclose(mounts);
  return found;
}

// The mount point must be an empty folder; it is made when missing.
bool prepareMountPoint(const std::string& mountPoint, char letter) {
  const std::string root = driveMapRoot();
  std::string partial;
  for (std::size_t slash = 0; slash != std::string::npos;) {
    slash = root.find('/', slash + 1);
    partial = root.substr(0, slash);
    if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
  }
  if (isKestroVolume(mountPoint)) {
    const char drive =
        static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
    writeStandardError(std::string("kestro: drive ") + drive + " is already mounted at " +
                       mountPoint + "; unmount it with fusermount3 -u " + mountPoint + "\n");
    return false;
  }
  if (::mkdir(mountPoint.c_str(), 0755) != 0 && errno != EEXIST) {
    reportMountFailure(mountPoint, std::strerror(errno));
    return false;
  }
  struct stat info;
  if (::stat(mountPoint.c_str(), &info) != 0) {
    if (errno == ENOTCONN) {
      reportMountFailure(mountPoint, "a volume that is no longer served is still mounted there "
                                     "(fusermount3 -u " + mountPoint + " removes it)");
    } else {
      reportMountFailure(mountPoint, std::strerror(errno));
    }
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    reportMountFailure(mountPoint, "not a folder");
    return false;
  }
  DIR* dir = ::opendir(mountPoint.c_str());
  if (dir == nullptr) {
    reportMountFailure(mountPoint, std::strerror(errno));
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
    }
  }
  ::closedir(dir);
  if (!empty) reportMountFailure(mountPoint, "the folder is not empty");
  return empty;
}

std::string debugLine(const char* what, char letter, const char* where,
                      const std::string& mountPoint) {
  std::string line = what;
  line.push_back(letter);
  line.append(where).append(mountPoint).push_back('\n');
  return line;
}

}  // namespace

int DokanMain(DOKAN_OPTIONS* options, const DOKAN_OPERATIONS* operations) {
  if (options == nullptr || operations == nullptr) return kDokanError;
  const auto folder = driveFolder(options->DriveLetter);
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
  if (!prepareMountPoint(mountPoint, static_cast<char>(options->DriveLetter))) {
    return kDokanMountError;
  }

  Volume volume{options, operations, std::time(nullptr), ::getuid(), ::getgid(), {}, {}};
  char program[] = "kestro";
  char option[] = "-o";
  // ro: the kernel refuses every change before it reaches a callback.
  std::string mountOptions = "ro,default_permissions,fsname=kestro,subtype=kestro";
  // Other users see a FUSE volume only when it is mounted with allow_other,
  // which fusermount3 grants an unprivileged user only when /etc/fuse.conf
  // says user_allow_other. default_permissions keeps the mode bits in force.
  const char* allowOther = std::getenv("KESTRO_ALLOW_OTHER");
  if (allowOther != nullptr && std::strcmp(allowOther, "1") == 0) mountOptions += ",allow_other";
  char* argv[] = {program, option, mountOptions.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  const fuse_operations fuseOperations = makeFuseOperations();
  fuse* fuse = fuse_new(&args, &fuseOperations, sizeof fuseOperations, &volume);
  fuse_opt_free_args(&args);  // parsing made its own copy
  if (fuse == nullptr) {
    reportMountFailure(mountPoint, "the FUSE library could not be started");
    return kDokanStartError;
  }
  // Before the mount: a signal that lands between the two would otherwise
  // end the process by default and leave the mount without its server.
  // One that lands before the loop runs makes the loop end at once.
  fuse_session* session = fuse_get_session(fuse);
  fuse_set_signal_handlers(session);
  if (fuse_mount(fuse, mountPoint.c_str()) != 0) {
    reportMountFailure(mountPoint, "the kernel refused the mount");
    fuse_remove_signal_handlers(session);
    fuse_destroy(fuse);
    return kDokanMountError;
  }
  const char letter = static_cast<char>(options->DriveLetter);
  if (options->DebugMode != 0) {
    writeStandardError(debugLine("Mounted drive ", letter, ": at ", mountPoint));
  }

  fuse_loop_config* loop = fuse_loop_cfg_create();
  if (options->ThreadCount > 0) {
    const auto threads = static_cast<unsigned>(options->ThreadCount);
    fuse_loop_cfg_set_max_threads(loop, threads);
    fuse_loop_cfg_set_idle_threads(loop, threads < 10 ? threads : 10);
  }
  // The loop ends when the volume is unmounted, whatever unmounted it.
  fuse_loop_mt(fuse, loop);
  fuse_loop_cfg_destroy(loop);

  fuse_remove_signal_handlers(session);
  fuse_unmount(fuse);
  // Handles left open get no release; they are closed here as a release
  // would close them (freeing what CreateFile put in Context), after their
  // listings have been gathered, so no callback runs after Unmount.
  for (OpenHandle* handle : volume.openHandles) {
    handle->listing.finishGathering();
    if (operations->Cleanup != nullptr) operations->Cleanup(handle->path.c_str(), &handle->info);
    if (operations->CloseFile != nullptr) operations->CloseFile(handle->path.c_str(), &handle->info);
    delete handle;
  }
  volume.openHandles.clear();
  if (options->DebugMode != 0) {
    writeStandardError(debugLine("Unmounted drive ", letter, ": from ", mountPoint));
  }
  if (operations->Unmount != nullptr) {
    DOKAN_FILE_INFO info{};
    info.DokanOptions = options;
    operations->Unmount(&info);
  }
  fuse_destroy(fuse);
  return kDokanSuccess;
}

}  // namespace kestro
