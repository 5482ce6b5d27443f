// Which folder a path leads to at this moment, so that a follower of the
// music folder can tell when the folder itself went away, came back, or
// was replaced by another: deleted and made again, moved away with a new
// one made in its place, reached through a link that now points elsewhere,
// or a disk unmounted from under it or mounted over it. None of these is
// reported by a watch of the folder's entries.
//
// Thread-safe: no shared state.
#pragma once

#include <optional>
#include <string>

#include "platform/folder_listing.h"

namespace kestro {

struct PresentFolder {
  // The path it is reached by, every link resolved: a link on the way that
  // is pointed elsewhere changes it.
  std::string reachedAs;
  FolderIdentity identity;
  // What tells a folder from an earlier one that had the same number
  // (deleted, and its number given to the one made next): the system's
  // handle of it and when it was made, where the file system keeps them.
  std::string generation;
  // The top of a file system mounted on it: when that is unmounted, the
  // folder beneath takes its place, usually empty.
  bool topOfMount = false;
  bool empty = false;  // holds no entries (one it cannot list is not empty)

  bool sameFolderAs(const PresentFolder& other) const {
    return reachedAs == other.reachedAs && identity == other.identity && generation == other.generation;
  }
};

// What the Windows folder `windowsFolder` (through the drive map, links
// followed) leads to now, or nothing when it leads to no folder.
std::optional<PresentFolder> presentFolderAt(const std::string& windowsFolder);

}  // namespace kestro
