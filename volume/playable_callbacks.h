// The callbacks a playable volume (kestro --playable) uses in place of the
// fixed ones: a listed file is the read-only regular file it catalogues, with
// the real file's size and times, and opening and reading it reads the real
// file. Every other path stays a read-only folder, answered as without the
// switch. A path is a listed file only when its last segment is the unique
// name (views/unique_file_names.h) of a catalogued file that the listing of
// the rest of the path holds; the real file is found from the catalogue's
// folder and name, never from the path, so nothing outside the catalogue can
// be reached.
//
// Ownership: CreateFile of a listed file puts an open file in
// DOKAN_FILE_INFO::Context; CloseFile frees it. Any number of callbacks may
// run at once, reads of one open file included. indexFileNames() must have
// run before the first callback.
#pragma once

#include "platform/dokan.h"

namespace kestro {

// Opens a listed file for reading; a write access is refused. A listed file
// that is gone or no longer a regular file answers kErrorFileNotFound.
int KestroPlayableCreateFile(const char16_t* fileName, std::uint32_t accessMode,
                             std::uint32_t shareMode, std::uint32_t creationDisposition,
                             std::uint32_t flagsAndAttributes, DOKAN_FILE_INFO* fileInfo);
// Reads the open file at `offset`.
int KestroPlayableReadFile(const char16_t* fileName, void* buffer, std::uint32_t bufferLength,
                           std::uint32_t* readLength, std::int64_t offset,
                           DOKAN_FILE_INFO* fileInfo);
int KestroPlayableCloseFile(const char16_t* fileName, DOKAN_FILE_INFO* fileInfo);
// The real file an open listed file reads; null for a folder.
const ReadOnlyFile* KestroPlayableOpenedHostFile(DOKAN_FILE_INFO* fileInfo);
// A listed file: read-only file attributes, the real file's size, times and
// rights and the folder it lies in, and its catalogue key as its file
// index, the same on every path that lists it.
// A path of tag segments only: a read-only folder. Anything else:
// kErrorFileNotFound.
int KestroPlayableGetFileInformation(const char16_t* fileName,
                                     BY_HANDLE_FILE_INFORMATION* information,
                                     DOKAN_FILE_INFO* fileInfo);
// The listing with one unique name per file and each file's record as
// GetFileInformation gives it; a file that is gone or no longer a regular file is left out.
int KestroPlayableFindFiles(const char16_t* pathName, PFillFindData fill,
                            DOKAN_FILE_INFO* fileInfo);

}  // namespace kestro
