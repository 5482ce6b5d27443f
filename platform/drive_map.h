// Where Windows drive letters live. The folder named by the environment
// variable KESTRO_DRIVES holds one entry per drive, named by its lower-case
// letter: "c:" there on Linux (a folder, or a link to one) is drive C, and
// "c" on Windows, where a name cannot hold a colon. Letters are
// case-insensitive and the backslash is the separator, so "C:\test\a.mp3" is
// "$KESTRO_DRIVES/c:/test/a.mp3" on Linux and "%KESTRO_DRIVES%\c\test\a.mp3"
// on Windows. Without the variable, Linux uses "drives" in the working
// directory and Windows the real drives.
#pragma once

#include <optional>
#include <string>

namespace kestro {

// The drive map folder, read from the environment at every call.
std::string driveMapRoot();

// The host path of an absolute Windows path ("c:\..."), or nothing when the
// path does not start with a drive letter and a colon.
std::optional<std::string> hostPathOf(const std::string& windowsPath);

// The host folder of drive `letter` (A to Z, either case), or nothing for
// any other character.
std::optional<std::string> driveFolder(char16_t letter);

}  // namespace kestro
