// What the catalogue tells the rest of the program of a change it
// committed: enough for the volume to drop what it showed of the file,
// nothing of how the change was found.
#pragma once

#include <string>

namespace kestro {

// A file whose rows a change added, changed or removed: its key, folder
// (the catalogue's path) and catalogued name.
struct ChangedFile {
  long long key = 0;
  std::string folder;
  std::string name;
  // Its tags are as they were: only its state (size, modification time or
  // identity) changed, as when its audio is rewritten or a tag that is not
  // catalogued changes. No listing changes with it; only what is said of
  // the file itself does.
  bool contentsOnly = false;
};

}  // namespace kestro
