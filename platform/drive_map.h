// Where Windows drive letters live. The folder named by the environment
// variable KESTRO_DRIVES holds one entry per drive, named by its lower-case
// letter: "c:" there on Linux (a folder, or a link to one) is drive C, and
// "c" on Windows, where a name cannot hold a colon. Letters are
// case-insensitive and the backslash is the separator, so "C:\test\a.mp3" is
// "$KESTRO_DRIVES/c:/test/a.mp3" on Linux and "%KESTRO_DRIVES%\c\test\a.mp3"
// on Windows. Without the variable, Linux uses "drives" in the working
// directory and Windows the real drives.
//
// A Linux name may hold "\", which a Windows name cannot; in a Windows name
// it stands as U+F05C, the private-use character Cygwin and WSL use for it,
// so that the name is one path component there. A Linux name may also hold
// bytes that are not UTF-8; each stands as U+F000 plus the byte (U+F080 to
// U+F0FF), as in Cygwin, so that every name is text and leads back to its
// bytes. A Linux name that holds such a character itself has each of its
// three bytes stand so, so that no two Linux names share a Windows name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// The music folder, as the catalogue names it.
inline constexpr const char* kMusicFolder = "c:\\test\\";

// A host folder that the music folder stands for in place of the drive
// map's (kestro --music DIR sets it). It lives in the environment, read at
// every call, so that processes kestro starts (its tag readers, which
// start afresh on Windows) lead the music folder to the same place.
inline constexpr const char* kMusicFolderVariable = "KESTRO_MUSIC";

// What follows the music folder in `windowsPath` ("" for the folder
// itself, with or without its last backslash) when KESTRO_MUSIC names a
// host folder and the path lies in the music folder; else nothing. The
// folder's own letters match in either case, as Windows has them.
struct MusicFolderPath {
  std::string hostFolder;  // as KESTRO_MUSIC names it
  std::string rest;        // the Windows path's rest, without a leading backslash
};
std::optional<MusicFolderPath> musicFolderPathOf(const std::string& windowsPath);

// The drive map folder, read from the environment at every call.
std::string driveMapRoot();

// The host path of an absolute Windows path ("c:\..."), each U+F05C in it
// back to "\", or nothing when the path does not start with a drive letter
// and a colon.
std::optional<std::string> hostPathOf(const std::string& windowsPath);

// U+F05C in UTF-8, the stand-in for a host name's backslash.
inline constexpr std::string_view kWindowsBackslash = "\xEF\x81\x9C";

// A host name as a Windows name, and back (UTF-8 both).
std::string windowsNameOf(const std::string& hostName);
std::string hostNameOf(const std::string& windowsName);

// The host folder of drive `letter` (A to Z, either case), or nothing for
// any other character.
std::optional<std::string> driveFolder(char16_t letter);

}  // namespace kestro
