#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/drive_map.h"
#include "platform/linux/file_state_of_stat.h"

namespace kestro {
namespace {

FolderIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

class OpenFolder {
 public:
  explicit OpenFolder(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~OpenFolder() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

std::optional<FolderListing> listFolder(const std::string& windowsFolder, bool withFileStates) {
  const auto path = hostPathOf(windowsFolder);
  if (!path) {
    errno = ENOENT;
    return std::nullopt;
  }
  const OpenFolder folder(*path);
  if (folder.get() == nullptr) return std::nullopt;
  FolderListing listing;
  const int descriptor = ::dirfd(folder.get());
  struct stat info;
  if (::fstat(descriptor, &info) == 0) listing.identity = identityOf(info);
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string hostName = entry->d_name;
    if (hostName == "." || hostName == "..") continue;
    FolderEntry found;
    // The folder's own entry tells a regular file (or a FIFO, a device)
    // without a stat: only what may be or lead to a folder is looked at,
    // from the open folder rather than by a whole path. stat follows links,
    // so a link to a folder is a folder; a dangling link falls back to the
    // link itself and counts as a file.
    if (withFileStates || entry->d_type == DT_DIR || entry->d_type == DT_LNK ||
        entry->d_type == DT_UNKNOWN) {
      if (::fstatat(descriptor, entry->d_name, &info, 0) != 0 &&
          ::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      found.folder = S_ISDIR(info.st_mode);
      if (found.folder) found.identity = identityOf(info);
      if (!found.folder && withFileStates) found.state = fileStateOf(info);
    }
    // A backslash would read as a separator in the Windows name.
    found.name = windowsNameOf(hostName);
    listing.entries.push_back(std::move(found));
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

}  // namespace kestro
