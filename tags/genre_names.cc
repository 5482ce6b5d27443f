/*
 * Maps genre numbers to names and back over id3lib's table, scanning it in order to find a name.
 */
#include "tags/genre_names.h"

#include <id3/globals.h>

namespace kestro {
namespace {

// The bounds checks below use kGenreCount, so they fit the library's array only while both counts
// agree.
static_assert(ID3_NR_OF_V1_GENRES == kGenreCount);

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

const char* genreName(int number) {
  return number >= 0 && number < kGenreCount ? ID3_v1_genre_description[number] : nullptr;
}

std::optional<int> genreNumberOfName(const std::string& text) {
  const std::string wanted = withoutTrailingBlanks(text);
  // Should two names match, the lowest number wins.
  for (int number = 0; number < kGenreCount; ++number) {
    if (withoutTrailingBlanks(ID3_v1_genre_description[number]) == wanted) return number;
  }
  return std::nullopt;
}

}  // namespace kestro
