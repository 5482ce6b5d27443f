// Reading the command line: "[switches] RootDirectory DriveLetter
// [ThreadCount]", the switches in any order (app/switches.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/switches.h"

namespace kestro {

inline constexpr const char* kUsage = "dokan.exe RootDirectory DriveLetter [ThreadCount]\n";
inline constexpr const char* kPlayableUsage =
    "dokan.exe --playable RootDirectory DriveLetter [ThreadCount]"
    " (listed files open as the music they catalogue)\n";
inline constexpr const char* kAllFormatsUsage =
    "dokan.exe --all-formats [--playable] [--refresh] RootDirectory DriveLetter [ThreadCount]"
    " (also reads the tags of FLAC, Ogg, MP4, WMA, APE and WAV INFO)\n";
inline constexpr const char* kRefreshUsage =
    "dokan.exe --refresh [--playable] [--all-formats] RootDirectory DriveLetter [ThreadCount]"
    " (files.db is first brought up to date with the music folder)\n";
inline constexpr const char* kWatchUsage =
    "dokan.exe --watch [--playable] [--all-formats] RootDirectory DriveLetter [ThreadCount]"
    " (files.db is brought up to date, then follows the music folder while mounted)\n";

// The command line with its switches taken out. Switches come first, in
// any order, each at most once; "--" ends them. What follows them is
// RootDirectory DriveLetter [ThreadCount], read as if no switch had been
// given.
struct CommandLine {
  // Each switch given, with its value when it takes one ("" otherwise).
  std::map<SwitchId, std::string> given;
  // The program's name and the arguments after the switches, as argc and
  // argv would hold them without the switches; ends with a null pointer.
  std::vector<char*> arguments;
  // One line that says why the command line cannot be run ("unknown
  // switch --playble; ..."), without "kestro: " and the line end; empty
  // when it can.
  std::string refusal;
  // Started as mount(8) starts a FUSE file system: "kestro SOURCE
  // MOUNTPOINT -o OPTIONS". SOURCE and MOUNTPOINT are then taken as
  // --music and --mount, and each option as its switch.
  bool mountForm = false;
  // The options of the mount form that are the mount's own and are
  // honoured (allow_other), as given.
  std::vector<std::string> mountOptions;

  bool has(SwitchId id) const { return given.count(id) != 0; }
  // The value given with the switch, "" when it was not given.
  const std::string& valueOf(SwitchId id) const;
  int argumentCount() const { return static_cast<int>(arguments.size()) - 1; }
};

// Reads the switches before anything is opened: an argument after them that
// starts with "--" and is no switch is refused, as is a switch given twice
// or without its value, and an option of the mount form that is neither
// kestro's nor one mount(8) gives every file system.
CommandLine readCommandLine(int argc, char** argv);

// Each byte of the argument becomes the UTF-16 unit of the same value, as
// the C locale widens; the text is cut at 259 units.
std::u16string rootDirectoryOf(const char* argument);

// The root directory as the C locale prints a wide text: each unit back to
// the byte of the same value, so the echo gives the argument's bytes as
// they were given. (A unit past 255, which the widening never makes, is
// printed as "?".)
std::string rootDirectoryEcho(const std::u16string& rootDirectory);

// The first character of the argument, sign-extended to 16 bits; not checked.
char16_t driveLetterOf(const char* argument);

// The third argument as a decimal integer (leading white space skipped,
// reading stops at the first non-digit, 0 when there is none) when exactly
// three arguments were given; otherwise 1. Values past 32 bits saturate.
std::int32_t threadCountOf(int argc, const char* const* argv);

}  // namespace kestro
