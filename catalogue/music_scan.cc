#include "catalogue/music_scan.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "catalogue/follow/folder_prefetch.h"
#include "platform/drive_map.h"
#include "platform/folder_listing.h"

namespace kestro {
namespace {

// Whether the walk enters subfolder `entry` of `dir`: not a top-level
// folder whose name holds "RECYCLER", and not one it is already inside.
bool entersSubfolder(const std::string& dir, int depth, const FolderEntry& entry,
                     const std::vector<FolderIdentity>& descentPath) {
  if (depth == 0 && (dir + entry.name).find("RECYCLER") != std::string::npos) return false;
  for (const FolderIdentity& ancestor : descentPath) {
    if (ancestor == entry.identity) return false;
  }
  return true;
}

class Walk {
 public:
  explicit Walk(MusicScanVisitor& visitor) : visitor_(visitor) {}

  // `identity`: the folder's, as the folder above listed it.
  void folder(const std::string& dir, int depth, const std::optional<FolderIdentity>& identity = std::nullopt) {
    visitor_.enterFolder();
    std::optional<FolderListing> listing;
    int error = 0;
    if (prefetch_) {
      FolderPrefetch::Listed listed = prefetch_->take(dir, identity);
      listing = std::move(listed.listing);
      error = listed.error;
    } else {
      errno = 0;
      listing = listFolder(dir, true, identity);
      error = errno;
    }
    // Only a folder that is missing (or unreadable) has no listing.
    if (!listing && depth == 0) visitor_.musicFolderUnlisted(dir, error);
    if (!listing && depth > 0) visitor_.folderUnlisted(dir, error, ++unlisted_);
    if (listing) visitor_.folderListed(dir);
    if (listing && listing->identity) descentPath_.push_back(*listing->identity);
    for (std::size_t i = 0; listing && i < listing->entries.size() && visitor_.goingOn(); ++i) {
      const FolderEntry& entry = listing->entries[i];
      if (!entry.folder) {
        visitor_.file(dir, entry.name, entry.state);
      } else if (entersSubfolder(dir, depth, entry, descentPath_)) {
        folder(dir + entry.name + "\\", depth + 1, entry.identity);
      }
    }
    if (listing && listing->identity) descentPath_.pop_back();
    visitor_.leaveFolder();
  }

  void takeListingsFrom(FolderPrefetch* prefetch) { prefetch_ = prefetch; }

  int unlisted() const { return unlisted_; }

  // The folders above a subfolder, so that a link in it back up the tree is
  // not followed round.
  void startInside(const FolderIdentity& ancestor) { descentPath_.push_back(ancestor); }

 private:
  MusicScanVisitor& visitor_;
  FolderPrefetch* prefetch_ = nullptr;
  // Identities (device, inode) of the folders the walk is inside, so that a
  // link back up the tree is not followed round.
  std::vector<FolderIdentity> descentPath_;
  int unlisted_ = 0;
};

}  // namespace

std::string musicFolderNamed(const std::string& musicFolder) {
  std::string hostFolder = hostPathOf(musicFolder).value_or("?");
  while (hostFolder.size() > 1 && (hostFolder.back() == '/' || hostFolder.back() == '\\')) {
    hostFolder.pop_back();
  }
  return "the music folder " + musicFolder + " (" + hostFolder + ")";
}

std::string describeUnlistedMusicFolder(const std::string& musicFolder, int error) {
  return musicFolderNamed(musicFolder) + (error == EACCES ? " cannot be read" : " does not exist");
}

std::unique_ptr<FolderPrefetch> listMusicFolderAhead(const std::string& musicFolder, int threads,
                                                     std::size_t entriesAhead) {
  auto prefetch = std::make_unique<FolderPrefetch>(threads, entersSubfolder, entriesAhead);
  prefetch->start(musicFolder, 0, {});
  return prefetch;
}

int scanMusicFolder(const std::string& musicFolder, MusicScanVisitor& visitor, FolderPrefetch* listedAhead) {
  Walk walk(visitor);
  walk.takeListingsFrom(listedAhead);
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
