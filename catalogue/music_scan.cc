#include "catalogue/music_scan.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/drive_map.h"
#include "platform/folder_listing.h"

namespace kestro {
namespace {

class Walk {
 public:
  explicit Walk(MusicScanVisitor& visitor) : visitor_(visitor) {}

  void folder(const std::string& dir, int depth) {
    visitor_.enterFolder();
    errno = 0;
    const std::optional<FolderListing> listing = listFolder(dir, true);
    // Only a folder that is missing (or unreadable) has no listing.
    if (!listing && depth == 0) visitor_.musicFolderUnlisted(dir, errno);
    if (!listing && depth > 0) visitor_.folderUnlisted(dir, errno, ++unlisted_);
    if (listing) visitor_.folderListed(dir);
    if (listing && listing->identity) descentPath_.push_back(*listing->identity);
    for (std::size_t i = 0; listing && i < listing->entries.size() && visitor_.goingOn(); ++i) {
      const FolderEntry& entry = listing->entries[i];
      if (entry.folder) {
        const std::string sub = dir + entry.name;
        const bool recycler = depth == 0 && sub.find("RECYCLER") != std::string::npos;
        bool onDescentPath = false;
        for (const FolderIdentity& ancestor : descentPath_) onDescentPath |= ancestor == entry.identity;
        if (!recycler && !onDescentPath) folder(sub + "\\", depth + 1);
      } else {
        visitor_.file(dir, entry.name, entry.state);
      }
    }
    if (listing && listing->identity) descentPath_.pop_back();
    visitor_.leaveFolder();
  }

  int unlisted() const { return unlisted_; }

  // The folders above a subfolder, so that a link in it back up the tree is
  // not followed round.
  void startInside(const FolderIdentity& ancestor) { descentPath_.push_back(ancestor); }

 private:
  MusicScanVisitor& visitor_;
  // Identities (device, inode) of the folders the walk is inside, so that a
  // link back up the tree is not followed round.
  std::vector<FolderIdentity> descentPath_;
  int unlisted_ = 0;
};

}  // namespace

std::string describeUnlistedMusicFolder(const std::string& musicFolder, int error) {
  std::string hostFolder = hostPathOf(musicFolder).value_or("?");
  while (hostFolder.size() > 1 && (hostFolder.back() == '/' || hostFolder.back() == '\\')) {
    hostFolder.pop_back();
  }
  return "the music folder " + musicFolder + " (" + hostFolder + ") " +
         (error == EACCES ? "cannot be read" : "does not exist");
}

int scanMusicFolder(const std::string& musicFolder, MusicScanVisitor& visitor) {
  Walk walk(visitor);
  walk.folder(musicFolder, 0);
  return walk.unlisted();
}

int scanMusicSubfolder(const std::string& musicFolder, const std::string& folder,
                       MusicScanVisitor& visitor) {
  if (folder.size() <= musicFolder.size() || folder.compare(0, musicFolder.size(), musicFolder) != 0) {
    return scanMusicFolder(musicFolder, visitor);
  }
  const std::size_t firstEnd = folder.find('\\', musicFolder.size());
  const std::string topLevel = folder.substr(0, firstEnd);
  if (topLevel.find("RECYCLER") != std::string::npos) return 0;
  Walk walk(visitor);
  for (std::size_t end = musicFolder.size() - 1; end != std::string::npos && end + 1 < folder.size();
       end = folder.find('\\', end + 1)) {
    if (const std::optional<FolderListing> above = listFolder(folder.substr(0, end + 1))) {
      if (above->identity) walk.startInside(*above->identity);
    }
  }
  walk.folder(folder, 1);
  return walk.unlisted();
}

}  // namespace kestro
