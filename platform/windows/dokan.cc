// Our volume interface served by Dokany 2.x (dokan2.dll), the maintained
// generation of the Windows user-mode file-system library: a binding from
// its callbacks to our operations table, as platform/linux/dokan.cc is one
// from FUSE's. The library is loaded when a volume is mounted, so that
// kestro.exe runs without it until then.
//
// Dokany 2.x differs from our interface in ways this file bridges: one
// ZwCreateFile in place of CreateFile, OpenDirectory and CreateDirectory;
// NTSTATUS results in place of negated Windows errors; a mount point string
// in place of a drive letter; SingleThread in place of a thread count;
// Cleanup and CloseFile without a result; and Unmounted in place of Unmount.
// The library's header takes windows.h without the status codes, then
// ntstatus.h; NTSTATUS itself is in no header of those here (it is in
// winternl.h, which clashes with the library's fileinfo.h).
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
typedef LONG NTSTATUS;
#include <dokan.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dokan.h"
#include "platform/environment.h"
#include "platform/windows/shown_folders.h"

namespace kestro {
namespace {

static_assert(sizeof(char16_t) == sizeof(WCHAR), "UTF-16 units are WCHAR here");

// What the binding takes from dokan2.dll.
struct Library {
  HMODULE module = nullptr;
  decltype(&::DokanInit) init = nullptr;
  decltype(&::DokanShutdown) shutdown = nullptr;
  decltype(&::DokanCreateFileSystem) createFileSystem = nullptr;
  decltype(&::DokanWaitForFileSystemClosed) waitForFileSystemClosed = nullptr;
  decltype(&::DokanCloseHandle) closeHandle = nullptr;
  decltype(&::DokanNotifyCreate) notifyCreate = nullptr;
  decltype(&::DokanNotifyDelete) notifyDelete = nullptr;
  decltype(&::DokanNotifyUpdate) notifyUpdate = nullptr;
  decltype(&::DokanRemoveMountPoint) removeMountPoint = nullptr;
  decltype(&::DokanMapKernelToUserCreateFileFlags) mapCreateFlags = nullptr;
  decltype(&::DokanNtStatusFromWin32) statusFromWin32 = nullptr;
};

template <typename Function>
bool find(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return function != nullptr;
}

bool load(Library& library) {
  library.module = ::LoadLibraryW(L"dokan2.dll");
  return library.module != nullptr && find(library.module, "DokanInit", library.init) &&
         find(library.module, "DokanShutdown", library.shutdown) &&
         find(library.module, "DokanCreateFileSystem", library.createFileSystem) &&
         find(library.module, "DokanWaitForFileSystemClosed", library.waitForFileSystemClosed) &&
         find(library.module, "DokanCloseHandle", library.closeHandle) &&
         find(library.module, "DokanNotifyCreate", library.notifyCreate) &&
         find(library.module, "DokanNotifyDelete", library.notifyDelete) &&
         find(library.module, "DokanNotifyUpdate", library.notifyUpdate) &&
         find(library.module, "DokanRemoveMountPoint", library.removeMountPoint) &&
         find(library.module, "DokanMapKernelToUserCreateFileFlags", library.mapCreateFlags) &&
         find(library.module, "DokanNtStatusFromWin32", library.statusFromWin32);
}

// The one mounted volume of the process: DokanMain does not return while
// it is mounted, and only one call mounts at a time.
struct Volume {
  Library library;
  kestro::DOKAN_OPTIONS* options = nullptr;
  const kestro::DOKAN_OPERATIONS* operations = nullptr;
  std::wstring mountPoint;
  DOKAN_HANDLE instance = nullptr;
  // Where listings may change: what Explorer may be showing, kept from
  // before the library's first call to after its last.
  ShownFolders* shown = nullptr;
};
Volume* volume = nullptr;
std::mutex mountMutex;

// The volume that Explorer is told of changes on, while mounted with
// ListingsMayChange. The lock is held for the whole of a telling, and taken
// by the unmount before the library lets go of the volume: the follower
// may outlive the mount by a moment.
struct Telling {
  std::mutex mutex;
  Volume* volume = nullptr;
};
Telling telling;

// Names kept of the folders Explorer shows, of all together: about 100 bytes
// each. A folder past them is told only that it changed.
constexpr std::size_t kDefaultShownNames = 100000;

const kestro::DOKAN_OPERATIONS& ours() { return *volume->operations; }

// One of our file-information records for the length of one callback, with
// the library's per-open context carried over and back.
class OurFileInfo {
 public:
  explicit OurFileInfo(PDOKAN_FILE_INFO theirs, void* call = nullptr) : theirs_(theirs) {
    info_.Context = theirs->Context;
    info_.DokanContext = reinterpret_cast<std::uint64_t>(call);
    info_.DokanOptions = volume->options;
    info_.ProcessId = theirs->ProcessId;
    info_.IsDirectory = theirs->IsDirectory;
  }
  ~OurFileInfo() {
    theirs_->Context = info_.Context;
    theirs_->IsDirectory = info_.IsDirectory;
  }
  OurFileInfo(const OurFileInfo&) = delete;
  OurFileInfo& operator=(const OurFileInfo&) = delete;
  kestro::DOKAN_FILE_INFO* get() { return &info_; }

 private:
  PDOKAN_FILE_INFO theirs_;
  kestro::DOKAN_FILE_INFO info_{};
};

// Our callbacks answer 0 or a negated Windows error; the library wants an
// NTSTATUS.
NTSTATUS statusOf(int result) {
  if (result >= 0) return STATUS_SUCCESS;
  return volume->library.statusFromWin32(static_cast<DWORD>(-static_cast<long long>(result)));
}

const char16_t* path(LPCWSTR fileName) { return reinterpret_cast<const char16_t*>(fileName); }

kestro::FILETIME ourTime(const ::FILETIME* time) {
  return time == nullptr ? kestro::FILETIME{} : kestro::FILETIME{time->dwLowDateTime, time->dwHighDateTime};
}

// Dispositions that make or replace, and opening to delete.
bool makesOrRemovesAName(ULONG createDisposition, ACCESS_MASK desiredAccess, ULONG createOptions) {
  const bool makes = createDisposition == FILE_SUPERSEDE || createDisposition == FILE_CREATE ||
                     createDisposition == FILE_OVERWRITE || createDisposition == FILE_OVERWRITE_IF;
  const bool removes = (desiredAccess & DELETE) != 0 || (createOptions & FILE_DELETE_ON_CLOSE) != 0;
  return makes || removes;
}

NTSTATUS openAsAsked(LPCWSTR fileName, ACCESS_MASK desiredAccess, ULONG fileAttributes,
                     ULONG shareAccess, ULONG createDisposition, ULONG createOptions,
                     PDOKAN_FILE_INFO dokanFileInfo) {
  ACCESS_MASK access = 0;
  DWORD flagsAndAttributes = 0, disposition = 0;
  volume->library.mapCreateFlags(desiredAccess, fileAttributes, createOptions, createDisposition,
                                 &access, &flagsAndAttributes, &disposition);
  // The volume is write-protected, as a read-only mount is on Linux: a
  // request that would make, replace or delete a name is refused before a
  // callback sees it, with the status Explorer shows as a write-protected
  // disk (never as a name that exists, which makes a copy ask to replace).
  if (makesOrRemovesAName(createDisposition, desiredAccess, createOptions)) {
    return STATUS_MEDIA_WRITE_PROTECTED;
  }
  OurFileInfo info(dokanFileInfo);
  if (volume->options->ListedFilesAreFiles != 0 && ours().GetFileInformation != nullptr) {
    // Files and folders are told apart: what the path is decides which of
    // our calls opens it, as a look-up of it says.
    kestro::BY_HANDLE_FILE_INFORMATION record{};
    const int found = ours().GetFileInformation(path(fileName), &record, info.get());
    // Opening a name that is not there "if it exists, else making it" would
    // make it.
    if (found < 0 && createDisposition == FILE_OPEN_IF) return STATUS_MEDIA_WRITE_PROTECTED;
    if (found < 0) return statusOf(found);
    const bool folder = (record.dwFileAttributes & kFileAttributeDirectory) != 0;
    if (folder && (createOptions & FILE_NON_DIRECTORY_FILE) != 0) return STATUS_FILE_IS_A_DIRECTORY;
    if (!folder && (createOptions & FILE_DIRECTORY_FILE) != 0) return STATUS_NOT_A_DIRECTORY;
    info.get()->IsDirectory = folder ? 1 : 0;
    if (folder) {
      return ours().OpenDirectory == nullptr ? STATUS_SUCCESS
                                             : statusOf(ours().OpenDirectory(path(fileName), info.get()));
    }
    if (ours().CreateFile == nullptr) return STATUS_SUCCESS;
    return statusOf(ours().CreateFile(path(fileName), access, shareAccess, disposition,
                                      flagsAndAttributes, info.get()));
  }
  if ((createOptions & FILE_DIRECTORY_FILE) != 0) {
    // A folder is asked for: made when the disposition may create, else opened.
    info.get()->IsDirectory = 1;
    const bool create = disposition == CREATE_NEW || disposition == OPEN_ALWAYS;
    auto callback = create ? ours().CreateDirectory : ours().OpenDirectory;
    return callback == nullptr ? STATUS_SUCCESS : statusOf(callback(path(fileName), info.get()));
  }
  // Every path of the volume is a folder (its look-up says so), unless the
  // caller insists on a file.
  info.get()->IsDirectory = (createOptions & FILE_NON_DIRECTORY_FILE) == 0 ? 1 : 0;
  if (ours().CreateFile == nullptr) return STATUS_SUCCESS;
  return statusOf(ours().CreateFile(path(fileName), access, shareAccess, disposition,
                                    flagsAndAttributes, info.get()));
}

NTSTATUS DOKAN_CALLBACK zwCreateFile(LPCWSTR fileName, PDOKAN_IO_SECURITY_CONTEXT,
                                     ACCESS_MASK desiredAccess, ULONG fileAttributes, ULONG shareAccess,
                                     ULONG createDisposition, ULONG createOptions,
                                     PDOKAN_FILE_INFO dokanFileInfo) {
  const NTSTATUS status = openAsAsked(fileName, desiredAccess, fileAttributes, shareAccess,
                                      createDisposition, createOptions, dokanFileInfo);
  // Every open that succeeded is cleaned up once; whether it is a folder
  // is not asked, as the library may name the kind differently then.
  if (status == STATUS_SUCCESS && volume->shown != nullptr) volume->shown->opened(fileName);
  return status;
}

void DOKAN_CALLBACK cleanup(LPCWSTR fileName, PDOKAN_FILE_INFO dokanFileInfo) {
  if (volume->shown != nullptr) volume->shown->cleanedUp(fileName);
  OurFileInfo info(dokanFileInfo);
  if (ours().Cleanup != nullptr) ours().Cleanup(path(fileName), info.get());
}

void DOKAN_CALLBACK closeFile(LPCWSTR fileName, PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  if (ours().CloseFile != nullptr) ours().CloseFile(path(fileName), info.get());
}

NTSTATUS DOKAN_CALLBACK readFile(LPCWSTR fileName, LPVOID buffer, DWORD bufferLength,
                                 LPDWORD readLength, LONGLONG offset, PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  std::uint32_t count = readLength != nullptr ? *readLength : 0;
  const int result = ours().ReadFile(path(fileName), buffer, bufferLength, &count, offset, info.get());
  if (readLength != nullptr) *readLength = count;
  return statusOf(result);
}

NTSTATUS DOKAN_CALLBACK writeFile(LPCWSTR fileName, LPCVOID buffer, DWORD numberOfBytesToWrite,
                                  LPDWORD numberOfBytesWritten, LONGLONG offset,
                                  PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  std::uint32_t count = numberOfBytesWritten != nullptr ? *numberOfBytesWritten : 0;
  const int result =
      ours().WriteFile(path(fileName), buffer, numberOfBytesToWrite, &count, offset, info.get());
  if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = count;
  return statusOf(result);
}

NTSTATUS DOKAN_CALLBACK flushFileBuffers(LPCWSTR fileName, PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  return statusOf(ours().FlushFileBuffers(path(fileName), info.get()));
}

NTSTATUS DOKAN_CALLBACK getFileInformation(LPCWSTR fileName, LPBY_HANDLE_FILE_INFORMATION theirs,
                                           PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  kestro::BY_HANDLE_FILE_INFORMATION record{};
  const int result = ours().GetFileInformation(path(fileName), &record, info.get());
  theirs->dwFileAttributes = record.dwFileAttributes;
  theirs->ftCreationTime = {record.ftCreationTime.dwLowDateTime, record.ftCreationTime.dwHighDateTime};
  theirs->ftLastAccessTime = {record.ftLastAccessTime.dwLowDateTime, record.ftLastAccessTime.dwHighDateTime};
  theirs->ftLastWriteTime = {record.ftLastWriteTime.dwLowDateTime, record.ftLastWriteTime.dwHighDateTime};
  theirs->dwVolumeSerialNumber = record.dwVolumeSerialNumber;
  theirs->nFileSizeHigh = record.nFileSizeHigh;
  theirs->nFileSizeLow = record.nFileSizeLow;
  theirs->nNumberOfLinks = record.nNumberOfLinks == 0 ? 1 : record.nNumberOfLinks;
  theirs->nFileIndexHigh = record.nFileIndexHigh;
  theirs->nFileIndexLow = record.nFileIndexLow;
  return statusOf(result);
}

// The names of a listing, up to a number; past it, none.
class NameCollector {
 public:
  explicit NameCollector(std::size_t room) : room_(room) {}
  void add(const kestro::WIN32_FIND_DATAW& entry) {
    if (!names_) return;
    if (names_->size() == room_) {
      names_.reset();
      return;
    }
    names_->push_back({std::wstring(reinterpret_cast<const wchar_t*>(entry.cFileName)),
                       (entry.dwFileAttributes & kFileAttributeDirectory) != 0});
  }
  std::optional<ListedNames> take() {
    if (names_) sortListedNames(*names_);
    return std::move(names_);
  }

 private:
  std::size_t room_;
  std::optional<ListedNames> names_ = ListedNames{};
};

int collectOurs(kestro::WIN32_FIND_DATAW* entry, kestro::DOKAN_FILE_INFO* info) {
  reinterpret_cast<NameCollector*>(info->DokanContext)->add(*entry);
  return 0;
}

// What our fill function needs to reach the library's: carried in our
// record's DokanContext, the library's own field, for one listing.
struct Listing {
  ::PFillFindData fill;
  PDOKAN_FILE_INFO theirs;
  NameCollector* kept;  // when the folder is newly shown
};

int fillOurs(kestro::WIN32_FIND_DATAW* entry, kestro::DOKAN_FILE_INFO* info) {
  const auto* listing = reinterpret_cast<const Listing*>(info->DokanContext);
  if (listing->kept != nullptr) listing->kept->add(*entry);
  ::WIN32_FIND_DATAW theirs{};
  theirs.dwFileAttributes = entry->dwFileAttributes;
  theirs.ftCreationTime = {entry->ftCreationTime.dwLowDateTime, entry->ftCreationTime.dwHighDateTime};
  theirs.ftLastAccessTime = {entry->ftLastAccessTime.dwLowDateTime, entry->ftLastAccessTime.dwHighDateTime};
  theirs.ftLastWriteTime = {entry->ftLastWriteTime.dwLowDateTime, entry->ftLastWriteTime.dwHighDateTime};
  theirs.nFileSizeHigh = entry->nFileSizeHigh;
  theirs.nFileSizeLow = entry->nFileSizeLow;
  static_assert(sizeof theirs.cFileName == sizeof entry->cFileName, "names of MAX_PATH units");
  static_assert(sizeof theirs.cAlternateFileName == sizeof entry->cAlternateFileName, "8.3 names");
  std::memcpy(theirs.cFileName, entry->cFileName, sizeof theirs.cFileName);
  std::memcpy(theirs.cAlternateFileName, entry->cAlternateFileName, sizeof theirs.cAlternateFileName);
  return listing->fill(&theirs, listing->theirs);
}

NTSTATUS DOKAN_CALLBACK findFiles(LPCWSTR fileName, ::PFillFindData fill, PDOKAN_FILE_INFO dokanFileInfo) {
  std::optional<NameCollector> kept;
  if (volume->shown != nullptr) {
    if (const auto room = volume->shown->roomToList(fileName)) kept.emplace(*room);
  }
  Listing listing{fill, dokanFileInfo, kept ? &*kept : nullptr};
  OurFileInfo info(dokanFileInfo, &listing);
  const int result = ours().FindFiles(path(fileName), fillOurs, info.get());
  // A listing that failed shows nothing.
  if (kept && result >= 0) volume->shown->listed(fileName, kept->take());
  return statusOf(result);
}

NTSTATUS DOKAN_CALLBACK setFileAttributes(LPCWSTR fileName, DWORD fileAttributes,
                                          PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  return statusOf(ours().SetFileAttributes(path(fileName), fileAttributes, info.get()));
}

NTSTATUS DOKAN_CALLBACK setFileTime(LPCWSTR fileName, CONST ::FILETIME* creationTime,
                                    CONST ::FILETIME* lastAccessTime, CONST ::FILETIME* lastWriteTime,
                                    PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  const kestro::FILETIME created = ourTime(creationTime), accessed = ourTime(lastAccessTime),
                         written = ourTime(lastWriteTime);
  return statusOf(ours().SetFileTime(path(fileName), creationTime != nullptr ? &created : nullptr,
                                     lastAccessTime != nullptr ? &accessed : nullptr,
                                     lastWriteTime != nullptr ? &written : nullptr, info.get()));
}

// Asked whether a name may be deleted (Explorer's Delete, on a handle opened
// before): on a write-protected volume it may not, whatever the callback
// would answer, so nothing is reported deleted that is still there.
NTSTATUS DOKAN_CALLBACK deleteFile(LPCWSTR fileName, PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  const int result = ours().DeleteFile(path(fileName), info.get());
  return result < 0 ? statusOf(result) : STATUS_MEDIA_WRITE_PROTECTED;
}

NTSTATUS DOKAN_CALLBACK deleteDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  const int result = ours().DeleteDirectory(path(fileName), info.get());
  return result < 0 ? statusOf(result) : STATUS_MEDIA_WRITE_PROTECTED;
}

NTSTATUS DOKAN_CALLBACK moveFile(LPCWSTR fileName, LPCWSTR newFileName, BOOL replaceIfExisting,
                                 PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  return statusOf(ours().MoveFile(path(fileName), path(newFileName), replaceIfExisting, info.get()));
}

NTSTATUS DOKAN_CALLBACK setEndOfFile(LPCWSTR fileName, LONGLONG byteOffset, PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  return statusOf(ours().SetEndOfFile(path(fileName), byteOffset, info.get()));
}

NTSTATUS DOKAN_CALLBACK lockFile(LPCWSTR fileName, LONGLONG byteOffset, LONGLONG length,
                                 PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  return statusOf(ours().LockFile(path(fileName), byteOffset, length, info.get()));
}

NTSTATUS DOKAN_CALLBACK unlockFile(LPCWSTR fileName, LONGLONG byteOffset, LONGLONG length,
                                   PDOKAN_FILE_INFO dokanFileInfo) {
  OurFileInfo info(dokanFileInfo);
  return statusOf(ours().UnlockFile(path(fileName), byteOffset, length, info.get()));
}

// UTF-8 to the library's UTF-16.
std::wstring wideOf(const std::string& text) {
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  }
  return wide;
}

// "drive M:" for a drive's volume, "the volume" for one at a place named.
std::string placeOf(const kestro::DOKAN_OPTIONS& options) {
  if (options.MountPoint != nullptr) return "the volume";
  return std::string("drive ") + static_cast<char>(options.DriveLetter) + ":";
}

NTSTATUS DOKAN_CALLBACK mounted(LPCWSTR mountPoint, PDOKAN_FILE_INFO) {
  if (volume->options->DebugMode != 0) {
    char line[MAX_PATH * 4];
    std::snprintf(line, sizeof line, "Mounted %s at %ls\n", placeOf(*volume->options).c_str(),
                  mountPoint);
    writeStandardError(line);
  }
  return STATUS_SUCCESS;
}

NTSTATUS DOKAN_CALLBACK unmounted(PDOKAN_FILE_INFO dokanFileInfo) {
  if (volume->options->DebugMode != 0) {
    char line[MAX_PATH * 4];
    std::snprintf(line, sizeof line, "Unmounted %s from %ls\n", placeOf(*volume->options).c_str(),
                  volume->mountPoint.c_str());
    writeStandardError(line);
  }
  if (ours().Unmount != nullptr) {
    OurFileInfo info(dokanFileInfo);
    ours().Unmount(info.get());
  }
  return STATUS_SUCCESS;
}

// Ctrl-C, Ctrl-Break and closing the console unmount the volume; DokanMain
// then returns as after any other unmount.
BOOL WINAPI onConsoleControl(DWORD) {
  if (volume == nullptr) return FALSE;
  volume->library.removeMountPoint(volume->mountPoint.c_str());
  return TRUE;
}

::DOKAN_OPERATIONS makeOperations(const kestro::DOKAN_OPERATIONS& table) {
  ::DOKAN_OPERATIONS operations{};
  operations.ZwCreateFile = zwCreateFile;
  operations.Cleanup = cleanup;
  operations.CloseFile = closeFile;
  // A slot of ours that is null stays null there, so the library gives its
  // own answer ("not implemented", or its defaults for the volume).
  if (table.ReadFile != nullptr) operations.ReadFile = readFile;
  if (table.WriteFile != nullptr) operations.WriteFile = writeFile;
  if (table.FlushFileBuffers != nullptr) operations.FlushFileBuffers = flushFileBuffers;
  if (table.GetFileInformation != nullptr) operations.GetFileInformation = getFileInformation;
  if (table.FindFiles != nullptr) operations.FindFiles = findFiles;
  if (table.SetFileAttributes != nullptr) operations.SetFileAttributes = setFileAttributes;
  if (table.SetFileTime != nullptr) operations.SetFileTime = setFileTime;
  if (table.DeleteFile != nullptr) operations.DeleteFile = deleteFile;
  if (table.DeleteDirectory != nullptr) operations.DeleteDirectory = deleteDirectory;
  if (table.MoveFile != nullptr) operations.MoveFile = moveFile;
  if (table.SetEndOfFile != nullptr) operations.SetEndOfFile = setEndOfFile;
  if (table.LockFile != nullptr) operations.LockFile = lockFile;
  if (table.UnlockFile != nullptr) operations.UnlockFile = unlockFile;
  operations.Mounted = mounted;
  operations.Unmounted = unmounted;
  return operations;
}

int ourResult(int result) {
  switch (result) {
    case DOKAN_SUCCESS: return kDokanSuccess;
    case DOKAN_DRIVE_LETTER_ERROR: return kDokanDriveLetterError;
    case DOKAN_DRIVER_INSTALL_ERROR: return kDokanDriverInstallError;
    case DOKAN_START_ERROR: return kDokanStartError;
    case DOKAN_MOUNT_ERROR:
    case DOKAN_MOUNT_POINT_ERROR: return kDokanMountError;
    default: return kDokanError;
  }
}

// KESTRO_SHOWN_NAMES, a whole number, or the default.
std::size_t shownNames() { return wholeNumberSetting("KESTRO_SHOWN_NAMES", kDefaultShownNames); }

const char* describe(int result) {
  switch (result) {
    case DOKAN_DRIVE_LETTER_ERROR: return "the drive letter is not valid";
    case DOKAN_DRIVER_INSTALL_ERROR: return "the Dokan driver is not installed";
    case DOKAN_START_ERROR: return "the Dokan driver did not start";
    case DOKAN_MOUNT_ERROR: return "the drive letter could not be assigned (is it in use?)";
    case DOKAN_MOUNT_POINT_ERROR: return "the mount point is not valid";
    case DOKAN_VERSION_ERROR: return "the installed Dokan library is of another version";
    default: return "the Dokan library failed";
  }
}

}  // namespace

std::string unusableMountPoint(const std::string& place) {
  // A drive letter ("M", "M:", "M:\\") is for the library to take or refuse.
  const bool letter = ((place[0] | 0x20) >= 'a' && (place[0] | 0x20) <= 'z') &&
                      (place.size() == 1 || (place[1] == ':' && (place.size() == 2 ||
                                                                 (place.size() == 3 && place[2] == '\\'))));
  if (!place.empty() && letter) return "";
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::u8path(place);
  const auto status = std::filesystem::status(folder, error);
  if (status.type() == std::filesystem::file_type::not_found) return "it does not exist";
  if (error) return error.message();
  if (status.type() != std::filesystem::file_type::directory) return "it is not a folder";
  if (!std::filesystem::is_empty(folder, error)) return error ? error.message() : "it is not empty";
  return "";
}

int DokanMain(kestro::DOKAN_OPTIONS* options, const kestro::DOKAN_OPERATIONS* operations) {
  std::lock_guard<std::mutex> oneAtATime(mountMutex);
  Volume mounting;
  mounting.options = options;
  mounting.operations = operations;
  mounting.mountPoint = options->MountPoint != nullptr
                            ? wideOf(options->MountPoint)
                            : std::wstring(1, static_cast<wchar_t>(options->DriveLetter)) + L":\\";
  // "M" and "M:" name the drive, which the library wants as "M:\".
  if (mounting.mountPoint.size() <= 2 && !mounting.mountPoint.empty() &&
      (mounting.mountPoint.size() == 1 || mounting.mountPoint[1] == L':')) {
    mounting.mountPoint = mounting.mountPoint.substr(0, 1) + L":\\";
  }
  const std::string place = placeOf(*options);
  if (!load(mounting.library)) {
    writeStandardError("kestro: cannot mount " + place + ": dokan2.dll (Dokany 2.x) is not installed\n");
    if (mounting.library.module != nullptr) ::FreeLibrary(mounting.library.module);
    return kDokanDriverInstallError;
  }
  ::DOKAN_OPERATIONS theirOperations = makeOperations(*operations);
  ::DOKAN_OPTIONS theirOptions{};
  theirOptions.Version = DOKAN_VERSION;
  // The library has no thread count: one thread, or its own pool.
  theirOptions.SingleThread = options->ThreadCount == 1 ? TRUE : FALSE;
  // Read-only for every caller, and known to the mount manager, so that
  // Explorer sees the drive as any other.
  theirOptions.Options = DOKAN_OPTION_WRITE_PROTECT | DOKAN_OPTION_MOUNT_MANAGER;
  theirOptions.MountPoint = mounting.mountPoint.c_str();

  std::optional<ShownFolders> shown;
  if (options->ListingsMayChange != 0) {
    shown.emplace(shownNames());
    mounting.shown = &*shown;
  }
  volume = &mounting;
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
  mounting.library.init();
  DOKAN_HANDLE instance = nullptr;
  const int result = mounting.library.createFileSystem(&theirOptions, &theirOperations, &instance);
  if (result == DOKAN_SUCCESS) {
    mounting.instance = instance;
    if (options->ListingsMayChange != 0) {
      std::lock_guard<std::mutex> lock(telling.mutex);
      telling.volume = &mounting;
    }
    mounting.library.waitForFileSystemClosed(instance, INFINITE);
    {
      // Waits for a telling under way, which the closed volume answers at
      // once.
      std::lock_guard<std::mutex> lock(telling.mutex);
      telling.volume = nullptr;
    }
    mounting.library.closeHandle(instance);
  }
  mounting.library.shutdown();
  ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  volume = nullptr;
  ::FreeLibrary(mounting.library.module);
  if (result != DOKAN_SUCCESS) {
    writeStandardError("kestro: cannot mount " + place + ": " + describe(result) + "\n");
  }
  return ourResult(result);
}

namespace {

std::wstring wideName(const std::string& name) {
  std::wstring wide(name.size(), L'\0');
  const int count = ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                          wide.data(), static_cast<int>(wide.size()));
  wide.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return wide;
}

// The library wants a path with the mount point in front.
std::wstring fullPath(const Volume& mounted, const std::wstring& folder, const std::wstring& name = {}) {
  std::wstring full = mounted.mountPoint + folder.substr(1);
  if (!name.empty()) {
    if (folder != L"\\") full += L'\\';
    full += name;
  }
  return full;
}

// The folder's listing now, through our own callback, as the library
// would ask for it; nothing when it has more names than `room` or fails.
std::optional<ListedNames> listAgain(const Volume& mounted, const std::wstring& folder,
                                     std::size_t room) {
  if (mounted.operations->FindFiles == nullptr) return std::nullopt;
  NameCollector collector(room);
  kestro::DOKAN_FILE_INFO info{};
  info.DokanContext = reinterpret_cast<std::uint64_t>(&collector);
  info.DokanOptions = mounted.options;
  info.ProcessId = ::GetCurrentProcessId();
  info.IsDirectory = 1;
  const int result = mounted.operations->FindFiles(path(folder.c_str()), collectOurs, &info);
  if (result < 0) return std::nullopt;
  return collector.take();
}

void tell(const Volume& mounted, const std::wstring& folder, const FolderNotices& notices) {
  for (const ListedName& gone : notices.deleted) {
    mounted.library.notifyDelete(mounted.instance, fullPath(mounted, folder, gone.name).c_str(),
                                 gone.folder ? TRUE : FALSE);
  }
  for (const ListedName& made : notices.created) {
    mounted.library.notifyCreate(mounted.instance, fullPath(mounted, folder, made.name).c_str(),
                                 made.folder ? TRUE : FALSE);
  }
  for (const std::wstring& changed : notices.updated) {
    mounted.library.notifyUpdate(mounted.instance, fullPath(mounted, folder, changed).c_str());
  }
}

}  // namespace

// Each folder Explorer may show is listed again and compared with what it
// was given: names gone, names new, and changed names still there. Without
// the lock the callbacks take: the library may wait for callbacks under
// way, and listing again runs ours. The catalogue's change is committed by
// now, so the listings read it as it is.
void DokanNotifyCatalogueChanged(const std::vector<std::string>& changedNames) {
  std::lock_guard<std::mutex> lock(telling.mutex);
  if (telling.volume == nullptr) return;
  const Volume& mounted = *telling.volume;
  std::set<std::wstring> changed;
  for (const std::string& name : changedNames) changed.insert(wideName(name));
  std::vector<ShownFolders::Shown> shown = mounted.shown->toTell();
  for (ShownFolders::Shown& folder : shown) {
    std::optional<ListedNames> now;
    if (folder.names) now = listAgain(mounted, folder.path, folder.room);
    if (folder.names && now) {
      tell(mounted, folder.path, noticesBetween(*folder.names, *now, changed));
    } else {
      // Its names are not known, before or after: it can only be told
      // that it changed itself.
      mounted.library.notifyUpdate(mounted.instance, fullPath(mounted, folder.path).c_str());
    }
    folder.names = std::move(now);
  }
  mounted.shown->told(std::move(shown));
}

}  // namespace kestro
