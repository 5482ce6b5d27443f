// The walk of the music folder, shared by a rebuild and a refresh so that
// both see the same files: every entry below it in byte order, depth first;
// a top-level folder whose name holds "RECYCLER" left out; links to folders
// followed, but never back into a folder the walk is already inside.
//
// Not thread-safe: one walk at a time per visitor.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "catalogue/follow/folder_prefetch.h"
#include "platform/file_state.h"

namespace kestro {

class MusicScanVisitor {
 public:
  virtual ~MusicScanVisitor() = default;
  // Around each folder the walk tries to list, the music folder included.
  virtual void enterFolder() {}
  virtual void leaveFolder() {}
  // A folder the walk listed, before its entries are visited.
  virtual void folderListed(const std::string& /*dir*/) {}
  // A file (anything that is not a folder) in folder `dir` (a Windows path
  // ending with a backslash), with its state as the listing found it
  // (nothing when it went in between).
  virtual void file(const std::string& dir, const std::string& name,
                    const std::optional<FileState>& state) = 0;
  // The music folder itself cannot be listed; errno's value in `error`.
  virtual void musicFolderUnlisted(const std::string& dir, int error) = 0;
  // A folder below it cannot be listed (no permission, a path past the
  // system's limit); `count` counts such folders so far, from 1.
  virtual void folderUnlisted(const std::string& dir, int error, int count) = 0;
  // Whether the walk is to go on; a failed step of the visitor stops it.
  virtual bool goingOn() const { return true; }
};

// "the music folder c:\test\ (drives/c:/test)", naming the host folder as
// the drive map has it.
std::string musicFolderNamed(const std::string& musicFolder);

// "the music folder c:\test\ (drives/c:/test) does not exist" (or "cannot
// be read", for EACCES), naming the host folder as the drive map has it.
std::string describeUnlistedMusicFolder(const std::string& musicFolder, int error);

// Starts `threads` threads listing the folders of `musicFolder` (ending with
// a backslash) in the order a walk enters them, for one walk of it by
// scanMusicFolder(); they end with the object.
std::unique_ptr<FolderPrefetch> listMusicFolderAhead(
    const std::string& musicFolder, int threads,
    std::size_t entriesAhead = FolderPrefetch::kEntriesAhead);

// Walks `musicFolder` (ending with a backslash), taking the listings from
// `listedAhead` when given. Returns how many folders below it could not be
// listed.
int scanMusicFolder(const std::string& musicFolder, MusicScanVisitor& visitor,
                    FolderPrefetch* listedAhead = nullptr);

// Walks `folder`, a folder below `musicFolder` (both ending with a
// backslash), as the walk of the whole music folder would walk it: nothing
// when it is a top-level folder left out, and never into a folder it is
// inside of. That it cannot be listed is said by folderUnlisted. Returns how
// many folders could not be listed.
int scanMusicSubfolder(const std::string& musicFolder, const std::string& folder,
                       MusicScanVisitor& visitor);

}  // namespace kestro
