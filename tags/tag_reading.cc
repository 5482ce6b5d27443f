/*
 * Checks, compares, describes and serialises a reading of tags. tagListOf holds the rules for
 * names, and decodeTagReading sends the names it is handed through them again. An empty list
 * stands for the four usual tags, so the description and the comparison go by tagNames() and not
 * by the stored list.
 */
#include "tags/tag_reading.h"

#include <algorithm>

namespace kestro {

const std::vector<std::string> kFourTags = {"title", "album", "artist", "genre"};
const std::vector<std::string> kKnownExtraTags = {"albumartist", "composer", "year", "grouping"};

std::string TagReading::description() const {
  std::string text;
  for (const std::string& name : tagNames()) text += (text.empty() ? "" : ",") + name;
  if (eachValue) text += ", every value";
  if (genreAsWritten) text += ", genres as written";
  return text;
}

bool TagReading::recordsAsWell(const TagReading& other) const {
  // An empty list equals the four spelled out, but the same names in another order do not match.
  return tagNames() == other.tagNames() && eachValue == other.eachValue &&
         genreAsWritten == other.genreAsWritten;
}

namespace {

bool isTagNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::vector<std::string>> tagListOf(std::string_view list, std::string* problem) {
  std::vector<std::string> names;
  auto refuse = [&](const std::string& why) {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  std::size_t at = 0;
  while (true) {
    // npos is the largest value, so min also works when one separator is absent. After "title,"
    // the position equals the list's length, so substr gives an empty name and the list is
    // refused.
    const std::size_t end = std::min(list.find(',', at), list.find(':', at));
    const std::string name(list.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (name.empty()) return refuse("the tag list \"" + std::string(list) + "\" has an empty name");
    if (!std::all_of(name.begin(), name.end(), isTagNameCharacter) || name.size() > kLongestTagName) {
      return refuse("the tag name \"" + name + "\" is not one of lower case letters, digits, - and _ " +
                    "(at most " + std::to_string(kLongestTagName) + ")");
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      return refuse("the tag name \"" + name + "\" is given twice");
    }
    names.push_back(name);
    if (names.size() > kMostTags) {
      return refuse("the tag name \"" + name + "\" is one too many: at most " + std::to_string(kMostTags) +
                    " tags");
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // Folding keeps widened() false for the four. Only this order folds: "album,title,artist,genre"
  // stays a list.
  if (names == kFourTags) names.clear();
  return names;
}

// Three flag characters, then a comma before each name: all formats, every value, title and year
// give "ae-,title,year".
std::string encodeTagReading(const TagReading& reading) {
  std::string bytes;
  bytes += reading.formats == TagFormats::kAll ? 'a' : 'i';
  bytes += reading.eachValue ? 'e' : '-';
  bytes += reading.genreAsWritten ? 'g' : '-';
  for (const std::string& name : reading.tags) bytes += ',' + name;
  return bytes;
}

std::optional<TagReading> decodeTagReading(std::string_view bytes) {
  if (bytes.size() < 3) return std::nullopt;
  TagReading reading;
  reading.formats = bytes[0] == 'a' ? TagFormats::kAll : TagFormats::kId3;
  reading.eachValue = bytes[1] == 'e';
  reading.genreAsWritten = bytes[2] == 'g';
  // Three bytes alone mean the four tags; a comma with nothing after it is refused.
  if (bytes.size() > 3) {
    if (bytes[3] != ',') return std::nullopt;
    auto names = tagListOf(bytes.substr(4), nullptr);
    if (!names) return std::nullopt;
    reading.tags = std::move(*names);
  }
  return reading;
}

}  // namespace kestro
