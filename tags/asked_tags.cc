#include "tags/asked_tags.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "tags/genre_names.h"
#include "tags/genre_text.h"
#include "tags/id3_text.h"
#include "tags/id3v2_frames.h"

namespace kestro {
namespace {

// Values of one field of the chosen tag; none when the tag lacks it (an
// empty frame is a field with one empty value, as the four record it).
using Values = std::optional<std::vector<std::string>>;

// What the chosen tag holds, whatever its format.
struct Fields {
  Values title, album, artist;
  std::vector<Values> laterArtists;  // in turn, where there is no artist
  std::vector<std::string> genres;   // every genre value, then any genre number
  bool hasGenre = false;
  Values albumArtist, composer, grouping;
  std::vector<Values> dates;  // in turn, until one states a year
  // The user's own, by upper-case key.
  std::vector<std::pair<std::string, std::string>> own;
};

bool isKnown(const std::string& name) {
  return std::find(kFourTags.begin(), kFourTags.end(), name) != kFourTags.end() ||
         std::find(kKnownExtraTags.begin(), kKnownExtraTags.end(), name) != kKnownExtraTags.end();
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The table's spelling of a genre named in any letter case.
std::optional<std::string> tableGenreOfName(const std::string& name) {
  const std::string wanted = upper(trimmed(name));
  for (int number = 0; number < kGenreCount; ++number) {
    if (upper(trimmed(genreName(number))) == wanted) return std::string(genreName(number));
  }
  return std::nullopt;
}

// What one genre value states: nothing, a number (one past the table
// names no genre), a table name, or with `asWritten` a name of its own,
// trimmed, blanks around a number or a table name read past as well.
struct StatedGenre {
  bool stated = false;
  std::optional<std::string> name;
};

StatedGenre genreOfValue(const std::string& value, bool asWritten) {
  const std::string text = asWritten ? trimmed(value) : value;
  if (const auto number = genreOfFrameValues({text})) {
    const char* name = genreName(*number);
    return {true, name ? std::optional<std::string>(name) : std::nullopt};
  }
  if (!asWritten || text.empty()) return {};
  if (auto tabled = tableGenreOfName(text)) return {true, std::move(tabled)};
  return {true, text};
}

// Values in the order met, each once. A tag of many values (a hostile one
// holds hundreds of thousands) costs no more per value than a tag of few.
class DistinctValues {
 public:
  void add(std::string value) {
    if (seen_.insert(value).second) values_.push_back(std::move(value));
  }
  bool empty() const { return values_.empty(); }
  std::vector<std::string> take() { return std::move(values_); }

 private:
  std::vector<std::string> values_;
  std::unordered_set<std::string> seen_;
};

std::vector<std::string> fromValues(const Values& values) { return values ? *values : std::vector<std::string>(); }

std::vector<std::string> fromOne(const std::optional<std::string>& value) {
  return value ? std::vector<std::string>{*value} : std::vector<std::string>();
}

// A genre the chosen tag states, even a number past the table, which names
// none, keeps the ID3v1 genre from filling in, as it does for the four.
std::vector<std::string> genresOf(const Fields& fields, const std::optional<Id3v1Fields>& v1,
                                  const TagReading& reading) {
  std::vector<std::string> genres;
  if (!reading.eachValue && !reading.genreAsWritten) {
    // As the four have always been read: the first number or name among
    // all the values.
    if (fields.hasGenre) {
      if (const auto number = genreOfFrameValues(fields.genres)) {
        if (const char* name = genreName(*number)) genres.emplace_back(name);
        return genres;
      }
    }
  } else {
    DistinctValues stated;
    bool anyStated = false;
    for (const std::string& value : fields.genres) {
      StatedGenre genre = genreOfValue(value, reading.genreAsWritten);
      anyStated |= genre.stated;
      if (genre.name) stated.add(std::move(*genre.name));
    }
    if (anyStated) return stated.take();
  }
  if (v1) {
    if (const char* name = genreName(v1->genre)) genres.emplace_back(name);
  }
  return genres;
}

std::vector<std::string> yearsOf(const Fields& fields, const std::optional<Id3v1Fields>& v1) {
  for (const Values& dates : fields.dates) {
    DistinctValues years;
    for (const std::string& date : fromValues(dates)) {
      if (auto year = yearOfDate(date)) years.add(std::move(*year));
    }
    if (!years.empty()) return years.take();
  }
  if (v1 && v1->year) {
    if (auto year = yearOfDate(*v1->year)) return {std::move(*year)};
  }
  return {};
}

std::vector<std::string> valuesOf(const std::string& name, const Fields& fields,
                                  const std::optional<Id3v1Fields>& v1, const TagReading& reading) {
  auto orV1 = [&](const Values& values, const std::optional<std::string> Id3v1Fields::*field) {
    if (values) return *values;
    return v1 ? fromOne(*v1.*field) : std::vector<std::string>();
  };
  if (name == "title") return orV1(fields.title, &Id3v1Fields::title);
  if (name == "album") return orV1(fields.album, &Id3v1Fields::album);
  if (name == "artist") {
    std::vector<std::string> artists = orV1(fields.artist, &Id3v1Fields::artist);
    for (const Values& later : fields.laterArtists) {
      if (artists.empty() && later) artists = *later;
    }
    return artists;
  }
  if (name == "genre") return genresOf(fields, v1, reading);
  if (name == "albumartist") return fromValues(fields.albumArtist);
  if (name == "composer") return fromValues(fields.composer);
  if (name == "grouping") return fromValues(fields.grouping);
  if (name == "year") return yearsOf(fields, v1);
  const std::string key = upper(name);
  std::vector<std::string> own;
  for (const auto& [ownKey, value] : fields.own) {
    if (ownKey == key) own.push_back(value);
  }
  return own;
}

AskedTags askedOf(const Fields& fields, const std::optional<Id3v1Fields>& v1, const TagReading& reading) {
  AskedTags asked;
  for (const std::string& name : reading.tagNames()) {
    DistinctValues values;
    for (std::string& value : valuesOf(name, fields, v1, reading)) {
      if (!reading.eachValue && !values.empty()) break;
      values.add(std::move(value));
    }
    asked.push_back(values.take());
  }
  return asked;
}

// A text frame's values; a frame with nothing in it holds one empty value.
Values frameValues(const std::map<std::string, std::string>& bodies, const char* id) {
  const auto found = bodies.find(id);
  if (found == bodies.end()) return std::nullopt;
  std::vector<std::string> values = textFrameValues(found->second);
  if (values.empty()) values.emplace_back();
  return values;
}

Values nativeValues(const NativeTag& tag, NativeField field) {
  const std::vector<std::string>& values = tag[field];
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace

std::optional<std::string> yearOfDate(const std::string& date) {
  if (date.size() < 4 || !std::all_of(date.begin(), date.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return date.substr(0, 4);
}

std::vector<std::string> ownTagKeys(const TagReading& reading) {
  std::vector<std::string> keys;
  for (const std::string& name : reading.tagNames()) {
    if (!isKnown(name)) keys.push_back(upper(name));
  }
  return keys;
}

AskedTags askedTagsOfId3v2(const std::string& id3v2, const std::optional<Id3v1Fields>& v1,
                           const TagReading& reading) {
  static const std::vector<std::string> kIds = {"TIT2", "TALB", "TPE1", "TPE2", "TPE3", "TCOM", "TCON",
                                                "TIT1", "TDRC", "TYER", "TDAT", "TXXX"};
  const std::vector<std::string> ownKeys = ownTagKeys(reading);
  Fields fields;
  // One pass over the frames: the first of each id, and the user's own.
  // Each frame decoded costs (it may be compressed): only the first of an
  // id is, and of TXXX frames no more than people write.
  constexpr int kMostUserFrames = 256;
  int userFrames = 0;
  std::map<std::string, std::string> bodies;
  const auto wants = [&](const std::string& id) {
    if (id == "TXXX") return !ownKeys.empty() && userFrames++ < kMostUserFrames;
    return bodies.count(id) == 0;
  };
  forEachId3v2Frame(id3v2, kIds, wants, [&](const std::string& id, std::string body) {
    if (id != "TXXX") {
      bodies.emplace(id, std::move(body));
      return true;
    }
    if (ownKeys.empty()) return true;
    // Its description, then its values.
    std::vector<std::string> parts = textFrameValues(body);
    if (parts.empty()) return true;
    const std::string key = upper(parts.front());
    if (std::find(ownKeys.begin(), ownKeys.end(), key) == ownKeys.end()) return true;
    if (parts.size() == 1) parts.emplace_back();
    for (std::size_t i = 1; i < parts.size(); ++i) fields.own.emplace_back(key, std::move(parts[i]));
    return true;
  });
  fields.title = frameValues(bodies, "TIT2");
  fields.album = frameValues(bodies, "TALB");
  fields.artist = frameValues(bodies, "TPE1");
  fields.laterArtists = {frameValues(bodies, "TPE2"), frameValues(bodies, "TPE3"), frameValues(bodies, "TCOM")};
  if (const Values genres = frameValues(bodies, "TCON")) {
    fields.genres = *genres;
    fields.hasGenre = true;
  }
  fields.albumArtist = frameValues(bodies, "TPE2");
  fields.composer = frameValues(bodies, "TCOM");
  fields.grouping = frameValues(bodies, "TIT1");
  fields.dates = {frameValues(bodies, "TDRC"), frameValues(bodies, "TYER"), frameValues(bodies, "TDAT")};
  return askedOf(fields, v1, reading);
}

AskedTags askedTagsOfNative(const NativeTag& tag, const std::optional<Id3v1Fields>& v1,
                            const TagReading& reading) {
  Fields fields;
  fields.title = nativeValues(tag, NativeField::kTitle);
  fields.album = nativeValues(tag, NativeField::kAlbum);
  fields.artist = nativeValues(tag, NativeField::kArtist);
  fields.laterArtists = {nativeValues(tag, NativeField::kAlbumArtist), nativeValues(tag, NativeField::kConductor),
                         nativeValues(tag, NativeField::kComposer)};
  fields.genres = tag[NativeField::kGenre];
  const auto& numbers = tag[NativeField::kGenreNumber];
  fields.genres.insert(fields.genres.end(), numbers.begin(), numbers.end());
  fields.hasGenre = true;
  fields.albumArtist = nativeValues(tag, NativeField::kAlbumArtist);
  if (!fields.albumArtist) fields.albumArtist = nativeValues(tag, NativeField::kAlbumArtistSpaced);
  fields.composer = nativeValues(tag, NativeField::kComposer);
  fields.grouping = nativeValues(tag, NativeField::kGrouping);
  fields.dates = {nativeValues(tag, NativeField::kYear), nativeValues(tag, NativeField::kYearOther)};
  fields.own = tag.own;
  return askedOf(fields, v1, reading);
}

}  // namespace kestro
