// What a reading of a file's tags asks for: which formats, which tags (the
// four a catalogue has always held, or a list of the reader's choosing),
// whether every value of a tag counts or only its first, and whether a
// genre that names no ID3v1 number is kept as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

enum class TagFormats { kId3, kAll };

// title, album, artist, genre: what a reading that asks for nothing else reads.
extern const std::vector<std::string> kFourTags;

// The tags read from a place of their own in every format, beside the four;
// any other name in a list is a tag of the user's own (a TXXX frame, a
// Vorbis field, an MP4 freeform item, an ASF attribute, an APEv2 item).
extern const std::vector<std::string> kKnownExtraTags;

// At most this many tags in a list: each is a table and a folder name.
inline constexpr std::size_t kMostTags = 32;
inline constexpr std::size_t kLongestTagName = 64;

struct TagReading {
  TagFormats formats = TagFormats::kId3;
  std::vector<std::string> tags;  // empty: the four
  bool eachValue = false;
  bool genreAsWritten = false;

  // Whether the reading asks for more than the four tags' first values,
  // read as they have always been.
  bool widened() const { return !tags.empty() || eachValue || genreAsWritten; }
  const std::vector<std::string>& tagNames() const { return tags.empty() ? kFourTags : tags; }
  // What it records, for a person: "title,album,artist,genre, every value".
  std::string description() const;
  // Whether a catalogue read one way holds what the other asks for
  // (formats aside).
  bool recordsAsWell(const TagReading& other) const;
};

// Reads a list of tag names, separated by "," (or by ":", which the mount
// form's options, themselves separated by commas, need). Names are lower
// case letters, digits, "-" and "_"; none twice. Nothing, and `problem`
// naming what is wrong, for a list that breaks these rules. The four tags
// in their usual order give an empty list.
std::optional<std::vector<std::string>> tagListOf(std::string_view list, std::string* problem);

// A reading as bytes, to hand it to a reader process with each request.
std::string encodeTagReading(const TagReading& reading);
std::optional<TagReading> decodeTagReading(std::string_view bytes);

}  // namespace kestro
