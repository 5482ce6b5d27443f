#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "text/text.h"
#include "views/tag_path_query.h"
#include "volume/callbacks.h"

namespace kestro {
namespace {

// cFileName holds 259 units and a terminator; a longer name is cut there.
void setName(WIN32_FIND_DATAW& findData, const std::u16string& name) {
  const std::size_t length = std::min<std::size_t>(name.size(), 259);
  std::copy_n(name.data(), length, findData.cFileName);
  findData.cFileName[length] = u'\0';
}

}  // namespace

int KestroFindFiles(const char16_t* pathName, PFillFindData fill, DOKAN_FILE_INFO* fileInfo) {
  const std::string path = toNarrow(pathName, -1);
  writeStandardError(formatString("->  KestroFindFiles(%s)\n", path.c_str()));
  WIN32_FIND_DATAW findData;
  std::memset(&findData, 0, sizeof findData);
  TagPathQuery lister(path);
  for (std::string file = lister.nextFile(); !file.empty(); file = lister.nextFile()) {
    setName(findData, toWide(file.c_str(), -1));
    findData.dwFileAttributes = kFileAttributeReadOnly;
    findData.nFileSizeHigh = 0;
    findData.nFileSizeLow = 0;
    fill(&findData, fileInfo);
  }
  for (std::string tag = lister.firstDirectory(); !tag.empty(); tag = lister.nextDirectory()) {
    setName(findData, toWide(tag.c_str(), -1));
    findData.dwFileAttributes = kReadOnlyFolderAttributes;
    fill(&findData, fileInfo);
  }
  return 0;
}

}  // namespace kestro
