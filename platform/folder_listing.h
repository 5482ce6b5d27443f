// A folder's entries as the scan of the music folder needs them: each
// entry's Windows name, whether it is a folder, and a folder's identity,
// which tells a folder reached again through a link or junction from one
// not seen before. Cheaper than the find functions (c_runtime.h) where the
// system tells a file from a folder without asking for each entry's
// details, as Linux does in the folder's own entries; the order is theirs:
// by name in byte order, so that two scans of the same folder agree.
//
// Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_state.h"

namespace kestro {

// The device and inode on Linux, the volume serial number and file index on
// Windows.
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FolderIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

struct FolderEntry {
  std::string name;
  // A symbolic link to a folder is a folder; a dangling link is not.
  bool folder = false;
  FolderIdentity identity;  // for a folder
  // For anything else, when asked for: its state, taken by name from the
  // open folder, which costs less than a look-up of its whole path.
  std::optional<FileState> state;
};

struct FolderListing {
  // The folder's own identity, when the system names the folder among its
  // entries ("."); Windows leaves it out at a drive's root.
  std::optional<FolderIdentity> identity;
  std::vector<FolderEntry> entries;  // without "." and ".."
};

// The entries of `windowsFolder` (ending with a backslash), or nothing when
// the folder is missing or cannot be read; errno then says which (ENOENT,
// EACCES).
// `withFileStates`: also each entry's state (FolderEntry::state).
// `knownIdentity`: the folder's identity as its entry in the folder above
// gave it, where the system would have to be asked for it once more.
std::optional<FolderListing> listFolder(const std::string& windowsFolder, bool withFileStates = false,
                                        const std::optional<FolderIdentity>& knownIdentity = std::nullopt);

}  // namespace kestro
