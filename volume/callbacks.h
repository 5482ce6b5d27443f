// volume/: answers the volume's requests from the catalogue.
//
// The callbacks of the volume's operations table. The volume is a read-only
// view: every path that can mean something is reported as a read-only
// folder, listings come from the catalogue, and every other request is
// answered with a fixed result that touches no real file. Renaming is refused. All callbacks are stateless but
// KestroFindFiles, which reads the shared catalogue connection; any number
// may run at once.
#pragma once

#include "platform/dokan.h"

namespace kestro {

// Attributes of every path on the volume: a read-only folder.
inline constexpr std::uint32_t kReadOnlyFolderAttributes =
    kFileAttributeDirectory | kFileAttributeReadOnly;

int KestroCreateFile(const char16_t* fileName, std::uint32_t accessMode, std::uint32_t shareMode,
                     std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes,
                     DOKAN_FILE_INFO* fileInfo);
int KestroOpenDirectory(const char16_t* fileName, DOKAN_FILE_INFO* fileInfo);
int KestroCreateDirectory(const char16_t* fileName, DOKAN_FILE_INFO* fileInfo);
int KestroCleanup(const char16_t* fileName, DOKAN_FILE_INFO* fileInfo);
int KestroCloseFile(const char16_t* fileName, DOKAN_FILE_INFO* fileInfo);
int KestroReadFile(const char16_t* fileName, void* buffer, std::uint32_t bufferLength,
                   std::uint32_t* readLength, std::int64_t offset, DOKAN_FILE_INFO* fileInfo);
int KestroWriteFile(const char16_t* fileName, const void* buffer,
                    std::uint32_t numberOfBytesToWrite, std::uint32_t* numberOfBytesWritten,
                    std::int64_t offset, DOKAN_FILE_INFO* fileInfo);
int KestroFlushFileBuffers(const char16_t* fileName, DOKAN_FILE_INFO* fileInfo);
// A read-only folder, for every path but one that names nothing: a segment
// beginning with "." that is not a listed file (views/volume_paths.h)
// answers kErrorFileNotFound.
int KestroGetFileInformation(const char16_t* fileName, BY_HANDLE_FILE_INFORMATION* information,
                             DOKAN_FILE_INFO* fileInfo);
int KestroSetFileAttributes(const char16_t* fileName, std::uint32_t fileAttributes,
                            DOKAN_FILE_INFO* fileInfo);
int KestroSetFileTime(const char16_t* fileName, const FILETIME* creationTime,
                      const FILETIME* lastAccessTime, const FILETIME* lastWriteTime,
                      DOKAN_FILE_INFO* fileInfo);
int KestroDeleteFile(const char16_t* fileName, DOKAN_FILE_INFO* fileInfo);
int KestroDeleteDirectory(const char16_t* fileName, DOKAN_FILE_INFO* fileInfo);
int KestroMoveFile(const char16_t* existingFileName, const char16_t* newFileName,
                   int replaceExisting, DOKAN_FILE_INFO* fileInfo);
int KestroSetEndOfFile(const char16_t* fileName, std::int64_t byteOffset,
                       DOKAN_FILE_INFO* fileInfo);
int KestroLockFile(const char16_t* fileName, std::int64_t byteOffset, std::int64_t length,
                   DOKAN_FILE_INFO* fileInfo);
int KestroUnlockFile(const char16_t* fileName, std::int64_t byteOffset, std::int64_t length,
                     DOKAN_FILE_INFO* fileInfo);
int KestroUnmount(DOKAN_FILE_INFO* fileInfo);

// The listing: first the files that match `pathName` as read-only files of
// size 0, each with the host folder it lies in (Access.folder) where the
// platform asks for it, then the further tag names as read-only folders.
// Always 0.
int KestroFindFiles(const char16_t* pathName, PFillFindData fill, DOKAN_FILE_INFO* fileInfo);

}  // namespace kestro
