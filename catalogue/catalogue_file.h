// Where the catalogue is kept: files.db in the working directory, unless
// the command line names another file. Set once at start, before the
// catalogue is opened and before any other thread runs.
#pragma once

#include <string>

namespace kestro {

inline constexpr const char* kDefaultCatalogueFile = "files.db";

void setCatalogueFile(std::string path);

// "files.db" unless set; also the name messages give the catalogue.
const std::string& catalogueFile();

}  // namespace kestro
