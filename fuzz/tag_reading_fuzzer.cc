// Fuzzes tag reading: the input is a whole file's bytes, read as the
// catalogue reads a file (its tag regions, then TagLib), with ID3 alone and
// with every format; and read again asking for every tag there is and one
// of the user's own, each value, genres as written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tags/genre_names.h"
#include "tags/tag_reader.h"
#include "tags/tag_reading.h"

namespace {

const kestro::TagReading& widenedReading(kestro::TagFormats formats) {
  static const auto make = [](kestro::TagFormats of) {
    kestro::TagReading reading;
    reading.formats = of;
    // The four in another order than their own, so that they are asked
    // for, then the others and a name of the user's own.
    reading.tags = {"genre", "artist", "album", "title"};
    reading.tags.insert(reading.tags.end(), kestro::kKnownExtraTags.begin(),
                        kestro::kKnownExtraTags.end());
    reading.tags.push_back("category");
    return reading;
  };
  static const kestro::TagReading id3 = make(kestro::TagFormats::kId3),
                                  all = make(kestro::TagFormats::kAll);
  return formats == kestro::TagFormats::kAll ? all : id3;
}

bool sameFour(const kestro::FileTags& a, const kestro::FileTags& b) {
  return a.title == b.title && a.album == b.album && a.artist == b.artist && a.genre == b.genre;
}

std::vector<std::string> valuesOf(const std::optional<std::string>& value) {
  return value ? std::vector<std::string>{*value} : std::vector<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // ID3 alone, and every format (--all-formats).
  for (const kestro::TagFormats formats : {kestro::TagFormats::kId3, kestro::TagFormats::kAll}) {
    const kestro::FileTags tags = kestro::readFileTagsFromBytes(bytes, formats);
    if (!tags.asked.empty()) __builtin_trap();
    // The tags must survive the trip to and from a reader process.
    const kestro::FileTags again = kestro::decodeFileTags(kestro::encodeFileTags(tags));
    if (!sameFour(again, tags)) __builtin_trap();

    // Asking for more, first values only: the four read as without
    // options, and the other tags beside them.
    kestro::TagReading reading = widenedReading(formats);
    const kestro::FileTags first = kestro::readFileTagsFromBytes(bytes, reading);
    if (!sameFour(first, tags) || first.asked.size() != reading.tags.size()) __builtin_trap();
    const char* genre = kestro::genreName(tags.genre);
    if (first.asked[0] != (genre ? std::vector<std::string>{genre} : std::vector<std::string>()) ||
        first.asked[1] != valuesOf(tags.artist) || first.asked[2] != valuesOf(tags.album) ||
        first.asked[3] != valuesOf(tags.title)) {
      __builtin_trap();
    }
    for (const auto& values : first.asked) {
      if (values.size() > 1) __builtin_trap();
    }

    // Every value, genres as written: each value once, and the first of
    // every tag but the genre as read for the first alone.
    reading.eachValue = true;
    reading.genreAsWritten = true;
    const kestro::FileTags every = kestro::readFileTagsFromBytes(bytes, reading);
    if (every.asked.size() != reading.tags.size()) __builtin_trap();
    for (std::size_t tag = 0; tag < every.asked.size(); ++tag) {
      const auto& values = every.asked[tag];
      if (std::set<std::string>(values.begin(), values.end()).size() != values.size())
        __builtin_trap();
      if (tag > 0 && (values.empty() != first.asked[tag].empty() ||
                      (!values.empty() && values.front() != first.asked[tag].front()))) {
        __builtin_trap();
      }
    }
    const kestro::FileTags everyAgain = kestro::decodeFileTags(kestro::encodeFileTags(every));
    if (!sameFour(everyAgain, every) || everyAgain.asked != every.asked) __builtin_trap();
  }
  kestro::decodeFileTags(bytes);
  return 0;
}
