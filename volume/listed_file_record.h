// How a playable volume describes a listed file in a look-up's and a
// listing's records alike: a read-only file with the real file's size, times
// and rights, whose file index is its catalogue key. Every path that lists
// one catalogued file so names one file, as hard links do: tools that copy
// or count (cp -a, rsync -H, du) take it once, and find -samefile finds
// all its places.
#pragma once

#include <string>

#include "platform/dokan.h"
#include "platform/read_only_file.h"

namespace kestro {

// `folder` is the catalogue's folder of the file, with its last backslash.
void describeListedFile(long long key, const std::string& folder, const RegularFileStatus& status,
                        BY_HANDLE_FILE_INFORMATION& information);
void describeListedFile(long long key, const std::string& folder, const RegularFileStatus& status,
                        WIN32_FIND_DATAW& findData);

}  // namespace kestro
