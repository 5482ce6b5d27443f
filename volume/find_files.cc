#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/host_folders.h"
#include "platform/read_only_file.h"
#include "text/text.h"
#include "views/tag_path_query.h"
#include "views/unique_file_names.h"
#include "volume/callbacks.h"
#include "volume/listed_file_record.h"
#include "volume/playable_callbacks.h"

namespace kestro {
namespace {

// cFileName holds 259 units and a terminator; a longer name is cut there.
// Most names fit and are converted straight into the record.
void setName(WIN32_FIND_DATAW& findData, std::string_view name) {
  constexpr int kCapacity = 260;
  const int written = name.size() < kCapacity
                          ? MultiByteToWideChar(kCpAcp, 0, name.data(), static_cast<int>(name.size()),
                                                findData.cFileName, kCapacity - 1)
                          : 0;
  if (written != 0 || name.empty()) {
    findData.cFileName[written] = u'\0';
    return;
  }
  const std::u16string wide = toWide(name.data(), static_cast<int>(name.size()));
  const std::size_t length = std::min<std::size_t>(wide.size(), kCapacity - 1);
  std::copy_n(wide.data(), length, findData.cFileName);
  findData.cFileName[length] = u'\0';
}

void fillTagFolders(TagPathQuery& lister, WIN32_FIND_DATAW& findData, PFillFindData fill,
                    DOKAN_FILE_INFO* fileInfo) {
  for (std::string tag = lister.firstDirectory(); !tag.empty(); tag = lister.nextDirectory()) {
    setName(findData, tag);
    findData.dwFileAttributes = kReadOnlyFolderAttributes;
    fill(&findData, fileInfo);
  }
}

}  // namespace

int KestroPlayableFindFiles(const char16_t* pathName, PFillFindData fill,
                            DOKAN_FILE_INFO* fileInfo) {
  const std::string path = toNarrow(pathName, -1);
  writeStandardError(formatString("->  KestroFindFiles(%s)\n", path.c_str()));
  WIN32_FIND_DATAW findData;
  std::memset(&findData, 0, sizeof findData);
  TagPathQuery lister(path);
  const bool withFolders = hostFoldersAskedFor();
  while (const auto file = lister.nextCataloguedFile()) {
    // A file that cannot be opened is not offered: a listed name whose look-up
    // then fails trips the tools that walk the volume.
    const auto status = regularFileStatus(file->folder + file->name);
    if (!status) continue;
    setName(findData, uniqueFileName(file->key, file->folder, file->name));
    describeListedFile(file->key, withFolders ? hostFolderNumber(file->folder) : 0, *status,
                       findData);
    fill(&findData, fileInfo);
  }
  std::memset(&findData, 0, sizeof findData);
  fillTagFolders(lister, findData, fill, fileInfo);
  return 0;
}

int KestroFindFiles(const char16_t* pathName, PFillFindData fill, DOKAN_FILE_INFO* fileInfo) {
  const std::string path = toNarrow(pathName, -1);
  writeStandardError(formatString("->  KestroFindFiles(%s)\n", path.c_str()));
  WIN32_FIND_DATAW findData;
  std::memset(&findData, 0, sizeof findData);
  TagPathQuery lister(path);
  // Each file's folder only where it is asked for: finding it costs a
  // large listing a third more.
  const bool withFolders = hostFoldersAskedFor();
  while (const auto file = lister.nextFileView()) {
    setName(findData, *file);
    findData.dwFileAttributes = kFileAttributeReadOnly;
    findData.nFileSizeHigh = 0;
    findData.nFileSizeLow = 0;
    // A name only, with the volume's own rights; but shown only to those
    // who could reach the folder it names a file of.
    if (withFolders) findData.Access.folder = hostFolderNumber(lister.fileFolderView());
    fill(&findData, fileInfo);
  }
  findData.Access.folder = 0;
  fillTagFolders(lister, findData, fill, fileInfo);
  return 0;
}

}  // namespace kestro
