// The names under which a playable volume lists files, one name per file.
// Two catalogued files may share a name (from different folders); a listing
// that held both could not open either by name. So a file keeps its plain
// name only when it has the lowest key of all catalogued files of that name,
// the name is not a tag name (ignoring ASCII case, so that the tag's folder
// keeps the name) and it does not itself end in a key suffix; every other
// file gets its key before the extension: "Intro [1234].mp3". A file's name
// depends on the whole catalogue, never on the listing, so it is the same in
// every listing, and a name leads back to at most one file.
//
// Threads: any thread may read the process-wide index while
// indexFileNames() builds a new one, which replaces it in one step.
#pragma once

#include <optional>
#include <string>

namespace kestro {

// Reads every file's name and key, and the tag names, from the catalogue
// connection. Call after the catalogue is built and before the first call
// below; calling it again reads the catalogue anew.
void indexFileNames();

// The name file `key`, catalogued as `name`, is listed under.
std::string uniqueFileName(long long key, const std::string& name);

// The key of the one file that may be listed as `listedName`, or nothing. The
// caller still checks that uniqueFileName() of that file gives `listedName`.
std::optional<long long> keyOfUniqueFileName(const std::string& listedName);

}  // namespace kestro
