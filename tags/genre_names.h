// The 148 ID3v1 genre names, numbers 0 to 147, spelled as catalogues have
// always stored them (number 141 is "Christian Rock " with its trailing
// blank). Stored catalogues and the paths people type rely on these spellings.
#pragma once

#include <optional>
#include <string>

namespace kestro {

inline constexpr int kGenreCount = 148;

// The name of genre `number`, or null when the number is outside 0 to 147.
const char* genreName(int number);

// The number of the genre named `text`, trailing blanks ignored on both
// sides, letter case significant.
std::optional<int> genreNumberOfName(const std::string& text);

}  // namespace kestro
