// Reading the command line
// "[--playable] [--refresh] [--all-formats] [--watch] RootDirectory DriveLetter [ThreadCount]"
// (the switches in any order), or "--help", "-h", "--version" or "--values TAG".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestro {

inline constexpr const char* kUsage = "dokan.exe RootDirectory DriveLetter [ThreadCount]\n";
inline constexpr const char* kPlayableSwitch = "--playable";
inline constexpr const char* kPlayableUsage =
    "dokan.exe --playable RootDirectory DriveLetter [ThreadCount]"
    " (listed files open as the music they catalogue)\n";
inline constexpr const char* kAllFormatsSwitch = "--all-formats";
inline constexpr const char* kAllFormatsUsage =
    "dokan.exe --all-formats [--playable] [--refresh] RootDirectory DriveLetter [ThreadCount]"
    " (also reads the tags of FLAC, Ogg, MP4, WMA, APE and WAV INFO)\n";

// What the command line asks for instead of a volume.
enum class InformationSwitch { none, help, version };

// "--help" or "-h", or "--version", as the first argument or as the first
// after "--playable": asked for there they cannot be a root directory
// anyone means, and the program then only prints and ends. Anywhere else
// they are read as the arguments they stand in.
InformationSwitch informationSwitchOf(int argc, const char* const* argv);

// "--values TAG" as the first arguments: the tag whose values are asked
// for (empty when the tag is missing), else nothing. Like --help it only
// prints: it reads the catalogue there is and mounts nothing.
inline constexpr const char* kValuesSwitch = "--values";
std::optional<std::string> valuesSwitchOf(int argc, const char* const* argv);

inline constexpr const char* kRefreshSwitch = "--refresh";
inline constexpr const char* kRefreshUsage =
    "dokan.exe --refresh [--playable] [--all-formats] RootDirectory DriveLetter [ThreadCount]"
    " (files.db is first brought up to date with the music folder)\n";

inline constexpr const char* kWatchSwitch = "--watch";
inline constexpr const char* kWatchUsage =
    "dokan.exe --watch [--playable] [--all-formats] RootDirectory DriveLetter [ThreadCount]"
    " (files.db is brought up to date, then follows the music folder while mounted)\n";

// Take the switch out when it is among the switches the command line starts
// with ("--playable", "--refresh", "--all-formats", "--watch", in any order), so that
// the other arguments are read as if it had not been given. Return whether
// it was there. Taken before the catalogue is opened, which they change.
bool takeRefreshSwitch(int& argc, char** argv);
bool takeAllFormatsSwitch(int& argc, char** argv);
bool takeWatchSwitch(int& argc, char** argv);

// Takes the switch "--playable" out when it is the first argument, so that
// the arguments after it are counted and read as if it had not been given.
// Returns whether it was there.
bool takePlayableSwitch(int& argc, char** argv);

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
