// The names under which a playable volume lists files, one name per file.
// Two catalogued files may share a name (from different folders); a listing
// that held both could not open either by name. So a file whose name no
// other catalogued file has, and that is not a tag name (ignoring ASCII
// case, so that the tag's folder keeps the name), is listed under its name;
// every other file gets, before the extension, the shortest end of its own
// folder path that no other file of that name shares: "Intro (Fjord).mp3",
// "Intro (Live - Fjord).mp3" when another Intro.mp3 lies in another "Fjord".
// Where the whole folder path does not tell two files apart (their folders
// differ only in characters a name cannot hold), or the name would grow too
// long, a hash of the file's path stands in: "Intro (#1a2b3c4d).mp3".
//
// A name thus depends only on the file's own name and folder and on the
// files of the same name, never on keys or on the order of the scan: adding,
// removing or retagging a file of another name and rebuilding leaves every
// name as it was, and a file of the same name changes only the names of the
// files whose folders end like its own (and a lone file's plain name).
// The one exception: a name made with a suffix that another file carries as
// its own name is given up to that file, and the suffixed file takes a
// longer end of its path (or the hash); so "Intro (Fjord).mp3" on disk keeps
// its name next to an Intro.mp3 in a folder Fjord.
//
// A name leads back to exactly one file, and is the same in every listing.
//
// Threads: indexFileNames() may be called again at any time, also while
// other threads read the index: they go on with the index they began with
// until the new one is complete.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalogue/changed_file.h"

namespace kestro {

// Reads every file's name and folder, and the tag names, from the catalogue
// connection. Call after the catalogue is built and before the first call
// below; call again after the catalogue changed.
void indexFileNames();

// Brings the index up to date after a change of the catalogue that added,
// changed or removed `changed` (as the catalogue reported them), at the
// cost of the names they have and not of the whole catalogue: what follows
// is what a fresh indexFileNames() would give. Returns every listed name
// that came or went: the old and new names of the files whose listed name
// changed, and the names of the changed files themselves.
std::vector<std::string> updateFileNames(const std::vector<ChangedFile>& changed);

// The name file `key`, catalogued as `name` in `folder` (the catalogue's
// path, with its trailing backslash), is listed under.
std::string uniqueFileName(long long key, const std::string& folder, const std::string& name);

// The key of the one file that may be listed as `listedName`, or nothing. The
// caller still checks that uniqueFileName() of that file gives `listedName`.
std::optional<long long> keyOfUniqueFileName(const std::string& listedName);

}  // namespace kestro
