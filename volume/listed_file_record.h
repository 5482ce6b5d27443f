// How a playable volume describes a listed file in a look-up's and a
// listing's records alike: a read-only file with the real file's size, times
// and rights, whose file index is its catalogue key. Every path that lists
// one catalogued file so names one file, as hard links do: tools that copy
// or count (cp -a, rsync -H, du) take it once, and find -samefile finds
// all its places.
#pragma once

#include <cstdint>

#include "platform/dokan.h"
#include "platform/read_only_file.h"

namespace kestro {

// `hostFolder` is the number of the folder the file lies in
// (platform/host_folders.h), or 0 where none is asked for.
void describeListedFile(long long key, std::uint32_t hostFolder, const RegularFileStatus& status,
                        BY_HANDLE_FILE_INFORMATION& information);
void describeListedFile(long long key, std::uint32_t hostFolder, const RegularFileStatus& status,
                        WIN32_FIND_DATAW& findData);

}  // namespace kestro
