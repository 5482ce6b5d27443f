#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "platform/drive_map.h"
#include "platform/linux/file_state_of_stat.h"

namespace kestro {
namespace {

FolderIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// A folder open for listing, read a block of entries at a time. Not
// opendir: it asks for the folder's details once more, which a walk of a
// hundred thousand folders pays for in time.
class OpenFolder {
 public:
  explicit OpenFolder(const std::string& path)
      : descriptor_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int descriptor() const { return descriptor_; }

  // The next entry, or none at the end (or on an error, with errno set).
  const struct dirent64* next() {
    if (offset_ >= filled_) {
      const ssize_t read = ::getdents64(descriptor_, buffer_, sizeof buffer_);
      if (read <= 0) return nullptr;
      filled_ = static_cast<std::size_t>(read);
      offset_ = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_ + offset_);
    offset_ += entry->d_reclen;
    return entry;
  }

 private:
  int descriptor_;
  alignas(struct dirent64) char buffer_[32 * 1024];
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace

std::optional<FolderListing> listFolder(const std::string& windowsFolder, bool withFileStates,
                                        const std::optional<FolderIdentity>& knownIdentity) {
  const auto path = hostPathOf(windowsFolder);
  if (!path) {
    errno = ENOENT;
    return std::nullopt;
  }
  OpenFolder folder(*path);
  const int descriptor = folder.descriptor();
  if (descriptor < 0) return std::nullopt;
  FolderListing listing;
  struct stat info;
  // A walk knows each subfolder's identity from the folder above: one
  // system call fewer for each of its folders.
  listing.identity = knownIdentity;
  if (!listing.identity && ::fstat(descriptor, &info) == 0) listing.identity = identityOf(info);
  while (const struct dirent64* entry = folder.next()) {
    const std::string_view hostName = entry->d_name;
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
    found.name = windowsNameOf(std::string(hostName));
    listing.entries.push_back(std::move(found));
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

}  // namespace kestro
