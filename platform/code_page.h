// The Win32 code-page converters, for the one code page the system uses: the
// ANSI code page. On Windows these are the system's own, and the program's
// manifest makes that code page UTF-8; on Linux they are stand-ins in which
// UTF-8 plays it, so that file names round-trip byte for byte. Wide text is
// UTF-16 in 16-bit units.
//
// Both functions follow the Win32 contract: with an output capacity of 0 they
// only measure; the count includes the terminator when the input length is -1
// (the input then runs up to and including its zero unit); they return 0 on
// failure (a null input, a negative length other than -1, an output too small).
// Thread-safe: no state.
#pragma once

#include <cstdint>

namespace kestro {

inline constexpr unsigned kCpAcp = 0;  // CP_ACP

// Invalid UTF-8 (stray continuation bytes, overlong forms, encoded surrogates,
// values past U+10FFFF, truncated sequences) becomes U+FFFD: in the
// stand-in one per maximal invalid subsequence, on Windows as many as the
// system's converter writes.
int MultiByteToWideChar(unsigned codePage, std::uint32_t flags, const char* multiByte,
                        int multiByteLength, char16_t* wide, int wideCapacity);

// A lone surrogate cannot be written in UTF-8. In the stand-in it becomes
// `defaultChar` ("?" when null) and *usedDefaultChar, when given, is set; on
// Windows, whose UTF-8 code page takes no default character, it becomes
// U+FFFD.
int WideCharToMultiByte(unsigned codePage, std::uint32_t flags, const char16_t* wide,
                        int wideLength, char* multiByte, int multiByteCapacity,
                        const char* defaultChar, bool* usedDefaultChar);

}  // namespace kestro
