#include <memory>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/host_folders.h"
#include "platform/read_only_file.h"
#include "text/text.h"
#include "views/tag_path_query.h"
#include "views/unique_file_names.h"
#include "views/volume_paths.h"
#include "volume/callbacks.h"
#include "volume/listed_file_record.h"
#include "volume/playable_callbacks.h"

namespace kestro {
namespace {

struct ListedFile {
  long long key;
  std::string folder;  // the catalogue's, with its last backslash
  std::string windowsPath;
};

// The catalogued file at a volume path, or nothing when the path is not a
// listed file.
std::optional<ListedFile> listedFileAt(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (name.empty()) return std::nullopt;
  const auto key = keyOfUniqueFileName(name);
  if (!key) return std::nullopt;
  TagPathQuery listing(parent, *key);
  const auto file = listing.nextCataloguedFile();
  if (!file || uniqueFileName(file->key, file->folder, file->name) != name) return std::nullopt;
  return ListedFile{file->key, file->folder, file->folder + file->name};
}

// What CreateFile puts in Context: the open file and which catalogued file
// it is, which every name of it shares.
struct OpenListedFile {
  explicit OpenListedFile(const ListedFile& listed)
      : key(listed.key), folder(listed.folder), file(listed.windowsPath) {}
  long long key;
  std::string folder;
  ReadOnlyFile file;
};

OpenListedFile* openFileOf(const DOKAN_FILE_INFO* fileInfo) {
  return fileInfo != nullptr ? reinterpret_cast<OpenListedFile*>(fileInfo->Context) : nullptr;
}

}  // namespace

int KestroPlayableCreateFile(const char16_t* fileName, std::uint32_t accessMode, std::uint32_t,
                             std::uint32_t, std::uint32_t, DOKAN_FILE_INFO* fileInfo) {
  const auto listed = listedFileAt(toNarrow(fileName, -1));
  // A folder opens as without the switch.
  if (!listed) return 0;
  if ((accessMode & kGenericWrite) != 0) return -kErrorAccessDenied;
  auto open = std::make_unique<OpenListedFile>(*listed);
  if (!open->file.isOpen()) return -kErrorFileNotFound;
  fileInfo->Context = reinterpret_cast<std::uint64_t>(open.release());
  return 0;
}

int KestroPlayableReadFile(const char16_t*, void* buffer, std::uint32_t bufferLength,
                           std::uint32_t* readLength, std::int64_t offset,
                           DOKAN_FILE_INFO* fileInfo) {
  const OpenListedFile* open = openFileOf(fileInfo);
  // A folder reads as without the switch.
  if (open == nullptr) return 0;
  if (offset < 0) return -kErrorInvalidParameter;
  const long long count = open->file.readInto(offset, buffer, bufferLength);
  if (count < 0) return -kErrorReadFault;
  *readLength = static_cast<std::uint32_t>(count);
  return 0;
}

int KestroPlayableCloseFile(const char16_t*, DOKAN_FILE_INFO* fileInfo) {
  delete openFileOf(fileInfo);
  if (fileInfo != nullptr) fileInfo->Context = 0;
  return 0;
}

const ReadOnlyFile* KestroPlayableOpenedHostFile(DOKAN_FILE_INFO* fileInfo) {
  const OpenListedFile* open = openFileOf(fileInfo);
  return open != nullptr ? &open->file : nullptr;
}

int KestroPlayableGetFileInformation(const char16_t* fileName,
                                     BY_HANDLE_FILE_INFORMATION* information,
                                     DOKAN_FILE_INFO* fileInfo) {
  const std::string path = toNarrow(fileName, -1);
  writeStandardError("GetFileInformation(" + path + ")\n");
  std::optional<RegularFileStatus> status;
  long long key = 0;
  std::string folder;
  if (const OpenListedFile* open = openFileOf(fileInfo)) {
    status = open->file.status();
    key = open->key;
    folder = open->folder;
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
    status = regularFileStatus(listed->windowsPath);
    key = listed->key;
    folder = listed->folder;
  }
  if (!status) return -kErrorFileNotFound;
  describeListedFile(key, hostFoldersAskedFor() ? hostFolderNumber(folder) : 0, *status,
                     *information);
  return 0;
}

}  // namespace kestro
