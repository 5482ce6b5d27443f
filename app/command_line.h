// Reading the command line
// "[--all-formats] [--playable] RootDirectory DriveLetter [ThreadCount]".
#pragma once

#include <cstdint>
#include <string>

namespace kestro {

inline constexpr const char* kUsage = "dokan.exe RootDirectory DriveLetter [ThreadCount]\n";
inline constexpr const char* kPlayableSwitch = "--playable";
inline constexpr const char* kPlayableUsage =
    "dokan.exe --playable RootDirectory DriveLetter [ThreadCount]"
    " (listed files open as the music they catalogue)\n";
inline constexpr const char* kAllFormatsSwitch = "--all-formats";
inline constexpr const char* kAllFormatsUsage =
    "dokan.exe --all-formats [--playable] RootDirectory DriveLetter [ThreadCount]"
    " (also reads the tags of FLAC, Ogg, MP4, WMA, APE and WAV INFO)\n";

// Takes the switch "--playable" out when it is the first argument, so that
// the arguments after it are counted and read as if it had not been given.
// Returns whether it was there.
bool takePlayableSwitch(int& argc, char** argv);

// Takes the switch "--all-formats" out when it is the first argument, or the
// second after "--playable", so that the arguments are then read as if it had
// not been given. Returns whether it was there.
bool takeAllFormatsSwitch(int& argc, char** argv);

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
