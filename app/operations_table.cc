/*
 * Fills the two callback tables from which main picks one for DokanMain, the second with
 * --playable. The entries are positional: one left out shifts those after it into other
 * operations' slots, and the compiler objects only where the types differ.
 */
#include "app/operations_table.h"

#include "volume/callbacks.h"
#include "volume/playable_callbacks.h"

namespace kestro {

// In the library's slot order; the null slots get the library's fixed answers.
const DOKAN_OPERATIONS kKestroOperations = {
    KestroCreateFile,
    KestroOpenDirectory,
    KestroCreateDirectory,
    KestroCleanup,
    KestroCloseFile,
    KestroReadFile,
    KestroWriteFile,
    KestroFlushFileBuffers,
    KestroGetFileInformation,
    KestroFindFiles,
    nullptr,  // FindFilesWithPattern
    KestroSetFileAttributes,
    KestroSetFileTime,
    KestroDeleteFile,
    KestroDeleteDirectory,
    KestroMoveFile,
    KestroSetEndOfFile,
    KestroLockFile,
    KestroUnlockFile,
    nullptr,  // GetDiskFreeSpace
    nullptr,  // GetVolumeInformation
    KestroUnmount,
    nullptr,  // OpenedHostFile
};

// Besides the five replaced callbacks, the last slot is filled here and null above. Cleanup,
// OpenDirectory and the changing operations are shared, so an edit to one of those reaches both
// kinds of volume.
const DOKAN_OPERATIONS kKestroPlayableOperations = {
    KestroPlayableCreateFile,
    KestroOpenDirectory,
    KestroCreateDirectory,
    KestroCleanup,
    KestroPlayableCloseFile,
    KestroPlayableReadFile,
    KestroWriteFile,
    KestroFlushFileBuffers,
    KestroPlayableGetFileInformation,
    KestroPlayableFindFiles,
    nullptr,  // FindFilesWithPattern
    KestroSetFileAttributes,
    KestroSetFileTime,
    KestroDeleteFile,
    KestroDeleteDirectory,
    KestroMoveFile,
    KestroSetEndOfFile,
    KestroLockFile,
    KestroUnlockFile,
    nullptr,  // GetDiskFreeSpace
    nullptr,  // GetVolumeInformation
    KestroUnmount,
    KestroPlayableOpenedHostFile,
};

}  // namespace kestro
