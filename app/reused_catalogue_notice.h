// The line a person at a terminal gets when kestro serves a catalogue built
// before: music added since is not on the volume, and nothing else would
// say why.
#pragma once

#include <string>

namespace kestro {

// "kestro: using files.db of <date> as it is (<n> files); ..." with a line
// end, read from the open catalogue and the file's time.
std::string reusedCatalogueNotice();

}  // namespace kestro
