/*
 * Looks a callback's negative result up in a small fixed table to find the errno for it.
 */
#include "platform/linux/dokan_errors.h"

#include <cerrno>

#include "platform/dokan.h"

namespace kestro {

int errnoOfDokanResult(int result) {
  struct Mapping {
    int windowsError;
    int error;
  };
  // The Windows codes callbacks answer with, and what a POSIX caller sees.
  static constexpr Mapping kMappings[] = {
      {kErrorInvalidFunction, EPERM},   {kErrorFileNotFound, ENOENT},
      {kErrorPathNotFound, ENOENT},     {kErrorAccessDenied, EACCES},
      {kErrorNotEnoughMemory, ENOMEM},  {kErrorWriteProtect, EROFS},
      {kErrorNotSupported, ENOTSUP},    {kErrorFileExists, EEXIST},
      {kErrorDiskFull, ENOSPC},         {kErrorDirNotEmpty, ENOTEMPTY},
      {kErrorAlreadyExists, EEXIST},    {kErrorReadFault, EIO},
      {kErrorInvalidParameter, EINVAL},
  };
  // Zero and positive results both count as success.
  if (result >= 0) return 0;
  for (const auto& mapping : kMappings) {
    // The table holds positive codes, so the sign is flipped first: -kErrorDiskFull matches
    // kErrorDiskFull and gives ENOSPC.
    if (-result == mapping.windowsError) return mapping.error;
  }
  // A code with no row must still come out as a failure.
  return EIO;
}

}  // namespace kestro
