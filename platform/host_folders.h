// Numbers for the host folders catalogued files lie in, so that a record of
// a listing says in four bytes where its file lies (HostAccess::folder), and
// a binding that answers several users asks whom a folder lets in once per
// folder, not once per file.
//
// A number names the same folder for the life of the process, and none is
// given back: a library has thousands of folders, each kept once. Any
// thread may call these at any time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// Whether the binding asks which folder each listed file lies in: on Linux
// while the volume is shared with other users (KESTRO_ALLOW_OTHER=1), read
// at every call; never on Windows. Where it does not, a listing need not
// find each file's folder.
bool hostFoldersAskedFor();

// The number of the folder `windowsFolder` (a Windows path as the catalogue
// keeps it, with its last backslash); never 0 where numbers are kept. 0 on
// Windows, whose binding shows every caller the same listing.
std::uint32_t hostFolderNumber(std::string_view windowsFolder);

// The folder numbered `number`, or nothing for 0 and for a number never
// given.
std::optional<std::string> hostFolderOfNumber(std::uint32_t number);

}  // namespace kestro
