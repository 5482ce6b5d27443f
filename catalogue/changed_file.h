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
};

}  // namespace kestro
