// Reading the command line "RootDirectory DriveLetter [ThreadCount]".
#pragma once

#include <cstdint>
#include <string>

namespace kestro {

inline constexpr const char* kUsage = "dokan.exe RootDirectory DriveLetter [ThreadCount]\n";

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
