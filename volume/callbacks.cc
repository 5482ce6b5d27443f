/*
 * Answers the file system requests that Dokan passes on for a mounted volume. Most callbacks
 * ignore their arguments and return 0 for success, changing nothing. Only the request for a file's
 * information looks at its path, and a move is refused. No callback keeps state between calls.
 */
#include "volume/callbacks.h"

#include "platform/console.h"
#include "text/text.h"
#include "views/volume_paths.h"

namespace kestro {

// Succeeds for every path, even one that KestroGetFileInformation reports as not found.
int KestroCreateFile(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                     DOKAN_FILE_INFO*) {
  return 0;
}

int KestroOpenDirectory(const char16_t*, DOKAN_FILE_INFO*) { return 0; }
int KestroCreateDirectory(const char16_t*, DOKAN_FILE_INFO*) { return 0; }
int KestroCleanup(const char16_t*, DOKAN_FILE_INFO*) { return 0; }
int KestroCloseFile(const char16_t*, DOKAN_FILE_INFO*) { return 0; }

int KestroReadFile(const char16_t*, void*, std::uint32_t, std::uint32_t*, std::int64_t,
                   DOKAN_FILE_INFO*) {
  return 0;
}

int KestroWriteFile(const char16_t*, const void*, std::uint32_t, std::uint32_t*, std::int64_t,
                    DOKAN_FILE_INFO*) {
  return 0;
}

int KestroFlushFileBuffers(const char16_t*, DOKAN_FILE_INFO*) { return 0; }

int KestroGetFileInformation(const char16_t* fileName, BY_HANDLE_FILE_INFORMATION* information,
                             DOKAN_FILE_INFO*) {
  // Written once per entry of a listing that brings attributes: no formatter.
  const std::string path = toNarrow(fileName, -1);
  writeStandardError("GetFileInformation(" + path + ")\n");
  // For "\Fjord\.Trash-1000" only the second segment costs a query, under "\Fjord"; if that finds
  // no file, the caller gets the negated error code and `information` stays unwritten.
  if (hasUnlistedDotSegment(path)) return -kErrorFileNotFound;
  // Only this field is set; the others keep what the caller put there.
  information->dwFileAttributes = kReadOnlyFolderAttributes;
  return 0;
}

int KestroSetFileAttributes(const char16_t*, std::uint32_t, DOKAN_FILE_INFO*) { return 0; }

int KestroSetFileTime(const char16_t*, const FILETIME*, const FILETIME*, const FILETIME*,
                      DOKAN_FILE_INFO*) {
  return 0;
}

int KestroDeleteFile(const char16_t*, DOKAN_FILE_INFO*) { return 0; }
int KestroDeleteDirectory(const char16_t*, DOKAN_FILE_INFO*) { return 0; }

// Fails for every pair of paths, so a move that changed nothing is not taken for done.
int KestroMoveFile(const char16_t*, const char16_t*, int, DOKAN_FILE_INFO*) { return -1; }

int KestroSetEndOfFile(const char16_t*, std::int64_t, DOKAN_FILE_INFO*) { return 0; }
int KestroLockFile(const char16_t*, std::int64_t, std::int64_t, DOKAN_FILE_INFO*) { return 0; }
int KestroUnlockFile(const char16_t*, std::int64_t, std::int64_t, DOKAN_FILE_INFO*) { return 0; }

int KestroUnmount(DOKAN_FILE_INFO*) {
  writeStandardError("Unmount\n");
  return 0;
}

}  // namespace kestro
