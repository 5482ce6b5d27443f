#include <memory>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/read_only_file.h"
#include "text/text.h"
#include "views/tag_path_query.h"
#include "views/unique_file_names.h"
#include "views/volume_paths.h"
#include "volume/callbacks.h"
#include "volume/playable_callbacks.h"

namespace kestro {
namespace {

// The catalogued file at a volume path, as a Windows path, or nothing when
// the path is not a listed file.
std::optional<std::string> listedFileAt(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (name.empty()) return std::nullopt;
  const auto key = keyOfUniqueFileName(name);
  if (!key) return std::nullopt;
  TagPathQuery listing(parent, *key);
  const auto file = listing.nextCataloguedFile();
  if (!file || uniqueFileName(file->key, file->name) != name) return std::nullopt;
  return file->folder + file->name;
}

FILETIME fileTime(std::uint64_t ticks) {
  return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

ReadOnlyFile* openFileOf(const DOKAN_FILE_INFO* fileInfo) {
  return fileInfo != nullptr ? reinterpret_cast<ReadOnlyFile*>(fileInfo->Context) : nullptr;
}

}  // namespace

int KestroPlayableCreateFile(const char16_t* fileName, std::uint32_t accessMode, std::uint32_t,
                             std::uint32_t, std::uint32_t, DOKAN_FILE_INFO* fileInfo) {
  const auto path = listedFileAt(toNarrow(fileName, -1));
  // A folder opens as without the switch.
  if (!path) return 0;
  if ((accessMode & kGenericWrite) != 0) return -kErrorAccessDenied;
  auto file = std::make_unique<ReadOnlyFile>(*path);
  if (!file->isOpen()) return -kErrorFileNotFound;
  fileInfo->Context = reinterpret_cast<std::uint64_t>(file.release());
  return 0;
}

int KestroPlayableReadFile(const char16_t*, void* buffer, std::uint32_t bufferLength,
                           std::uint32_t* readLength, std::int64_t offset,
                           DOKAN_FILE_INFO* fileInfo) {
  const ReadOnlyFile* file = openFileOf(fileInfo);
  // A folder reads as without the switch.
  if (file == nullptr) return 0;
  if (offset < 0) return -kErrorInvalidParameter;
  const long long count = file->readInto(offset, buffer, bufferLength);
  if (count < 0) return -kErrorReadFault;
  *readLength = static_cast<std::uint32_t>(count);
  return 0;
}

int KestroPlayableCloseFile(const char16_t*, DOKAN_FILE_INFO* fileInfo) {
  delete openFileOf(fileInfo);
  if (fileInfo != nullptr) fileInfo->Context = 0;
  return 0;
}

int KestroPlayableGetFileInformation(const char16_t* fileName,
                                     BY_HANDLE_FILE_INFORMATION* information,
                                     DOKAN_FILE_INFO* fileInfo) {
  const std::string path = toNarrow(fileName, -1);
  writeStandardError("GetFileInformation(" + path + ")\n");
  std::optional<RegularFileStatus> status;
  if (const ReadOnlyFile* file = openFileOf(fileInfo)) {
    status = file->status();
  } else {
    const auto listed = listedFileAt(path);
    if (!listed) {
      // A name is what its listing says: anything else is a tag or nothing,
      // so a create, a copy or a new folder meets a read-only volume, not a
      // folder that is already there.
      if (!isTagFolderPath(path)) return -kErrorFileNotFound;
      information->dwFileAttributes = kReadOnlyFolderAttributes;
      return 0;
    }
    status = regularFileStatus(*listed);
  }
  if (!status) return -kErrorFileNotFound;
  information->dwFileAttributes = kFileAttributeReadOnly;
  information->nFileSizeHigh =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(status->size) >> 32);
  information->nFileSizeLow = static_cast<std::uint32_t>(status->size);
  information->ftCreationTime = fileTime(status->creationTime);
  information->ftLastAccessTime = fileTime(status->lastAccessTime);
  information->ftLastWriteTime = fileTime(status->lastWriteTime);
  information->nNumberOfLinks = 1;
  return 0;
}

}  // namespace kestro
