// platform/: what Windows provides, as one interface; linux/ and windows/ back it.
//
// Our user-mode file-system library: the records and the one entry point the
// volume code is written against, served here by FUSE 3. The volume code
// fills an operations table of callbacks; DokanMain mounts a read-only volume
// for a drive letter and calls them from its worker threads until the volume
// is unmounted.
//
// Conventions of the callbacks: paths are UTF-16, relative to the volume root,
// with backslashes ("\" is the root); every callback returns 0 for success or
// a negative Windows error code (kErrorFileNotFound, ...), and takes the
// per-open DOKAN_FILE_INFO last. Callbacks may run concurrently on up to
// ThreadCount threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_access.h"

namespace kestro {

class ReadOnlyFile;

inline constexpr std::uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;

// Windows error codes a callback may answer with, negated.
inline constexpr int kErrorInvalidFunction = 1;
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorWriteProtect = 19;
inline constexpr int kErrorReadFault = 30;
inline constexpr int kErrorNotSupported = 50;
inline constexpr int kErrorFileExists = 80;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorDirNotEmpty = 145;
inline constexpr int kErrorAlreadyExists = 183;

// Results of DokanMain.
inline constexpr int kDokanSuccess = 0;
inline constexpr int kDokanError = -1;
inline constexpr int kDokanDriveLetterError = -2;
inline constexpr int kDokanDriverInstallError = -3;
inline constexpr int kDokanStartError = -4;
inline constexpr int kDokanMountError = -5;

struct DOKAN_OPTIONS {
  char16_t DriveLetter;
  // Where the volume appears when not at its drive (UTF-8): on Linux an
  // empty folder, on Windows a drive ("M:\\") or an empty NTFS folder.
  // Null: at drive DriveLetter.
  const char* MountPoint;
  // Above 0: the most worker threads that call callbacks at once; 0 or less:
  // the library's default.
  std::int32_t ThreadCount;
  // 1: one line on standard error when mounted and one when unmounted.
  std::uint8_t DebugMode;
  // 1: an entry that FindFiles gives as a file is a file to
  // GetFileInformation too. 0: it may be a folder there; only an entry given
  // as a folder is sure to be one. (Windows shows a listing as FindFiles
  // gives it; a binding that hands kinds on to a kernel that remembers them
  // must not hand on a kind that a look-up of the same path contradicts.)
  std::uint8_t ListedFilesAreFiles;
  // 1: the volume's files are real files elsewhere, whose size and times may
  // change while the volume is mounted, so what GetFileInformation said of
  // them is not to be kept for long, unless ListingsMayChange is 1 as well:
  // then DokanNotifyCatalogueChanged names every file that changed, and
  // what was said of a file is kept until then. 0: nothing on the volume
  // changes while it is mounted.
  std::uint8_t FilesMayChange;
  // 1: what FindFiles and GetFileInformation answer may change while the
  // volume is mounted, and DokanNotifyCatalogueChanged says when. 0: a
  // listing, once given, may be kept for the life of the mount.
  std::uint8_t ListingsMayChange;
};

struct DOKAN_FILE_INFO {
  std::uint64_t Context;        // the callbacks' own, per open
  std::uint64_t DokanContext;   // the library's own
  DOKAN_OPTIONS* DokanOptions;
  std::uint32_t ProcessId;      // the process that made the request
  std::uint8_t IsDirectory;
};

struct FILETIME {
  std::uint32_t dwLowDateTime;
  std::uint32_t dwHighDateTime;
};

struct WIN32_FIND_DATAW {
  std::uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  std::uint32_t nFileSizeHigh;
  std::uint32_t nFileSizeLow;
  std::uint32_t dwReserved0;
  std::uint32_t dwReserved1;
  char16_t cFileName[260];
  char16_t cAlternateFileName[14];
  // Our own, past Windows' fields, which Dokany's record has no room for:
  // what a look-up of the entry would say of them (see
  // BY_HANDLE_FILE_INFORMATION), so that a listing brings them along.
  std::uint32_t nFileIndexHigh;
  std::uint32_t nFileIndexLow;
  HostAccess Access;
};

struct BY_HANDLE_FILE_INFORMATION {
  std::uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  std::uint32_t dwVolumeSerialNumber;
  std::uint32_t nFileSizeHigh;
  std::uint32_t nFileSizeLow;
  std::uint32_t nNumberOfLinks;
  // As on Windows, the file's number on its volume: two paths with the same
  // nonzero index are one file under two names. 0: the path is its own file.
  std::uint32_t nFileIndexHigh;
  std::uint32_t nFileIndexLow;
  // Our own: the rights of the host file the entry stands for, where the
  // callbacks know them; unknown leaves the volume's own (read-only, the
  // mounting user's). And the host folder the file lies in, where it stands
  // for one: a binding that answers several users finds it only for those
  // who could reach that folder, and lists it only to them (the find
  // record's Access alike).
  HostAccess Access;
};

// Adds one entry to the listing being gathered; the record is read during
// the call only, so one record may be reused for every entry.
using PFillFindData = int (*)(WIN32_FIND_DATAW*, DOKAN_FILE_INFO*);

struct DOKAN_OPERATIONS {
  int (*CreateFile)(const char16_t* fileName, std::uint32_t accessMode, std::uint32_t shareMode,
                    std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes,
                    DOKAN_FILE_INFO*);
  int (*OpenDirectory)(const char16_t* fileName, DOKAN_FILE_INFO*);
  int (*CreateDirectory)(const char16_t* fileName, DOKAN_FILE_INFO*);
  int (*Cleanup)(const char16_t* fileName, DOKAN_FILE_INFO*);
  int (*CloseFile)(const char16_t* fileName, DOKAN_FILE_INFO*);
  int (*ReadFile)(const char16_t* fileName, void* buffer, std::uint32_t bufferLength,
                  std::uint32_t* readLength, std::int64_t offset, DOKAN_FILE_INFO*);
  int (*WriteFile)(const char16_t* fileName, const void* buffer, std::uint32_t numberOfBytesToWrite,
                   std::uint32_t* numberOfBytesWritten, std::int64_t offset, DOKAN_FILE_INFO*);
  int (*FlushFileBuffers)(const char16_t* fileName, DOKAN_FILE_INFO*);
  int (*GetFileInformation)(const char16_t* fileName, BY_HANDLE_FILE_INFORMATION*,
                            DOKAN_FILE_INFO*);
  int (*FindFiles)(const char16_t* pathName, PFillFindData, DOKAN_FILE_INFO*);
  int (*FindFilesWithPattern)(const char16_t* pathName, const char16_t* searchPattern,
                              PFillFindData, DOKAN_FILE_INFO*);
  int (*SetFileAttributes)(const char16_t* fileName, std::uint32_t fileAttributes,
                           DOKAN_FILE_INFO*);
  int (*SetFileTime)(const char16_t* fileName, const FILETIME* creationTime,
                     const FILETIME* lastAccessTime, const FILETIME* lastWriteTime,
                     DOKAN_FILE_INFO*);
  int (*DeleteFile)(const char16_t* fileName, DOKAN_FILE_INFO*);
  int (*DeleteDirectory)(const char16_t* fileName, DOKAN_FILE_INFO*);
  int (*MoveFile)(const char16_t* existingFileName, const char16_t* newFileName,
                  int replaceExisting, DOKAN_FILE_INFO*);
  int (*SetEndOfFile)(const char16_t* fileName, std::int64_t byteOffset, DOKAN_FILE_INFO*);
  int (*LockFile)(const char16_t* fileName, std::int64_t byteOffset, std::int64_t length,
                  DOKAN_FILE_INFO*);
  int (*UnlockFile)(const char16_t* fileName, std::int64_t byteOffset, std::int64_t length,
                    DOKAN_FILE_INFO*);
  int (*GetDiskFreeSpace)(std::uint64_t* freeBytesAvailable, std::uint64_t* totalNumberOfBytes,
                          std::uint64_t* totalNumberOfFreeBytes, DOKAN_FILE_INFO*);
  int (*GetVolumeInformation)(char16_t* volumeNameBuffer, std::uint32_t volumeNameSize,
                              std::uint32_t* volumeSerialNumber,
                              std::uint32_t* maximumComponentLength,
                              std::uint32_t* fileSystemFlags, char16_t* fileSystemNameBuffer,
                              std::uint32_t fileSystemNameSize, DOKAN_FILE_INFO*);
  int (*Unmount)(DOKAN_FILE_INFO*);
  // Our own: the file of the host that an open handle reads, when
  // CreateFile opened one, else null; it stays open until CloseFile. A
  // binding that can hand a host file's bytes on without copying them
  // reads it directly, and one that answers for callers of several users
  // checks the caller's rights against the file actually opened.
  const ReadOnlyFile* (*OpenedHostFile)(DOKAN_FILE_INFO*);
};

// Access masks and dispositions handed to CreateFile.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kTruncateExisting = 5;

// Why the volume cannot appear at `place`, a mount point the user named
// (DOKAN_OPTIONS::MountPoint), in a few words ("it does not exist", "it is
// not empty"); "" when it can. Asked before anything is made, so that a bad
// place is refused at once.
std::string unusableMountPoint(const std::string& place);

// Mounts the volume read-only at the drive's folder of the drive map
// (created when missing; it must be an empty folder), or at MountPoint when
// one is given (which must be there), and serves it in the
// foreground. Returns kDokanSuccess after the volume has been unmounted (by
// `fusermount3 -u` or by SIGINT, SIGTERM or SIGHUP to the process), having
// called the Unmount callback; or, when it could not mount, a negative
// kDokan... result after a message on standard error. `options` and
// `operations` must outlive the call.
int DokanMain(DOKAN_OPTIONS* options, const DOKAN_OPERATIONS* operations);

// Our own: what the callbacks answer has changed, in every folder's listing
// and for the entries named `changedNames` (narrow names, as listed, in any
// folder). What the system has kept of them is dropped (of a file still
// open under such a name too: its size, times and data), so that the next
// look asks the callbacks again; a folder already open keeps the listing
// it was given. Call from a thread that serves no callback, as the system
// may wait for the callbacks under way. Without a mounted volume whose
// options say ListingsMayChange, does nothing.
void DokanNotifyCatalogueChanged(const std::vector<std::string>& changedNames);

}  // namespace kestro
