#include "platform/folder_listing.h"

#include "platform/c_runtime.h"

namespace kestro {

// The find functions already tell a folder by its attributes and identify
// each folder, its own (".") included; they serve the scan as they are. A
// file's state is asked of the system by its path.
std::optional<FolderListing> listFolder(const std::string& windowsFolder, bool withFileStates,
                                        const std::optional<FolderIdentity>& /*knownIdentity*/) {
  _finddata64i32_t found;
  const std::intptr_t handle = _findfirst64i32((windowsFolder + "*").c_str(), &found);
  if (handle == -1) return std::nullopt;
  FolderListing listing;
  do {
    const std::string name = found.name;
    const FolderIdentity identity{found.volumeSerialNumber, found.fileIndex};
    if (name == ".") listing.identity = identity;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    entry.folder = (found.attrib & kAttribSubdir) != 0;
    if (entry.folder) entry.identity = identity;
    // The find data names no file's index, which tells a file replaced by
    // a rename from the one it replaced.
    if (!entry.folder && withFileStates) entry.state = fileStateOf(windowsFolder + name);
    listing.entries.push_back(std::move(entry));
  } while (_findnext64i32(handle, &found) == 0);
  _findclose(handle);
  return listing;
}

}  // namespace kestro
