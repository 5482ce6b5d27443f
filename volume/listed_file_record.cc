#include "volume/listed_file_record.h"

namespace kestro {
namespace {

FILETIME fileTime(std::uint64_t ticks) {
  return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// The fields both records share, by the same names.
template <typename Record>
void describe(long long key, std::uint32_t hostFolder, const RegularFileStatus& status,
              Record& record) {
  record.dwFileAttributes = kFileAttributeReadOnly;
  const auto size = static_cast<std::uint64_t>(status.size);
  record.nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
  record.nFileSizeLow = static_cast<std::uint32_t>(size);
  record.ftCreationTime = fileTime(status.creationTime);
  record.ftLastAccessTime = fileTime(status.lastAccessTime);
  record.ftLastWriteTime = fileTime(status.lastWriteTime);
  const auto index = static_cast<std::uint64_t>(key);
  record.nFileIndexHigh = static_cast<std::uint32_t>(index >> 32);
  record.nFileIndexLow = static_cast<std::uint32_t>(index);
  record.Access = status.access;
  record.Access.folder = hostFolder;
}

}  // namespace

void describeListedFile(long long key, std::uint32_t hostFolder, const RegularFileStatus& status,
                        BY_HANDLE_FILE_INFORMATION& information) {
  describe(key, hostFolder, status, information);
  // "More than one": a tagged file is listed at the root and in every folder
  // its tags lead to, which only a walk of them could count, and the tools
  // that link or count once (cp -a, rsync -H, du) ask no more than that.
  information.nNumberOfLinks = 2;
}

void describeListedFile(long long key, std::uint32_t hostFolder, const RegularFileStatus& status,
                        WIN32_FIND_DATAW& findData) {
  describe(key, hostFolder, status, findData);
}

}  // namespace kestro
