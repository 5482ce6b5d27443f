// The few Windows C runtime calls the system relies on, with their Windows
// contracts: on Windows the runtime's own, on Linux stand-ins backed by POSIX.
//
// Find functions: a Windows path such as "c:\test\*" names a folder through
// the drive map (drive_map.h) and a pattern in its last component. Entries
// come back as Windows returns them, "." and ".." first, and then sorted by
// name in byte order so that two scans of the same folder agree, whatever
// order the file system keeps (NTFS, FAT, or a host folder under wine). A symbolic
// link to a folder is a folder; a dangling link is a file.
//
// Each handle is owned by the caller until `_findclose`. Handles are not
// shared between threads; distinct handles may be used from distinct threads.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace kestro {

inline constexpr unsigned kAttribReadOnly = 0x01;  // _A_RDONLY
inline constexpr unsigned kAttribHidden = 0x02;    // _A_HIDDEN
inline constexpr unsigned kAttribSubdir = 0x10;    // _A_SUBDIR
inline constexpr unsigned kAttribArchive = 0x20;   // _A_ARCH

struct _finddata64i32_t {
  unsigned attrib;
  std::int64_t time_create;
  std::int64_t time_access;
  std::int64_t time_write;
  std::uint32_t size;
  char name[260];
  // Not in the Windows record: the identity of the entry (device and inode
  // here, the volume serial and file index on Windows), which lets a scan
  // notice a folder it is already inside.
  std::uint64_t volumeSerialNumber;
  std::uint64_t fileIndex;
};

// Returns a handle and fills `data` with the first entry, or -1 when the
// folder is missing, unreadable or holds no matching entry.
std::intptr_t _findfirst64i32(const char* fileSpec, _finddata64i32_t* data);
// Returns 0 and fills `data` with the next entry, or -1 when none is left.
int _findnext64i32(std::intptr_t handle, _finddata64i32_t* data);
// Releases the handle; returns 0, or -1 for a handle that is not open.
int _findclose(std::intptr_t handle);

// Formats at most `count` bytes into `buffer`. Returns the length, or -1 when
// the text does not fit; a text of exactly `count` bytes is not terminated.
int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list arguments);

}  // namespace kestro
