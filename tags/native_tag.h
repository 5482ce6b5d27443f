// A tag of a container's own kind (Vorbis comments, MP4 items, APEv2, ASF,
// RIFF INFO), reduced to the fields the catalogue maps, each with its values
// in the order the file holds them. Every format names these fields in its
// own way; each reader here maps its names (in any letter case) onto them.
//
// These are read from the bytes of the tag regions rather than through
// TagLib's format classes: those open a whole file (walking the MP4 atom
// tree, the ASF header and every APE item as they find them), and TagLib's
// XiphComment drops a field whose value is empty, which must record "".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tags/tag_regions.h"

namespace kestro {

enum class NativeField : std::size_t {
  kTitle,
  kAlbum,
  kArtist,
  kAlbumArtist,
  kConductor,
  kComposer,
  kGenre,
  // Consulted after every kGenre value: MP4's "gnre" (already less one),
  // ASF's WM/GenreID.
  kGenreNumber,
  // Read only for a reading that asks for these tags.
  kAlbumArtistSpaced,  // Vorbis "ALBUM ARTIST", after "ALBUMARTIST"
  kYear,
  kYearOther,  // Vorbis "YEAR", after "DATE"
  kGrouping,
  kCount,
};

struct NativeTag {
  std::array<std::vector<std::string>, static_cast<std::size_t>(NativeField::kCount)> values;

  std::vector<std::string>& operator[](NativeField field) {
    return values[static_cast<std::size_t>(field)];
  }
  const std::vector<std::string>& operator[](NativeField field) const {
    return values[static_cast<std::size_t>(field)];
  }

  // Fields named by the user (see WidenedNativeReading): key in upper
  // case, value.
  std::vector<std::pair<std::string, std::string>> own;
};

// What reads on this thread take beyond the four tags' first values, for
// as long as it lives: the fields of the user's own naming, by key in
// upper case (also a field the format reads for a tag of its own, as
// Vorbis' CONDUCTOR), and whether a value holding several, separated by
// zero bytes as an APEv2 item's are, gives each of them rather than its
// first. Every format's reader consults it, so the reading reaches each
// of them without every reader's signature carrying it. `upperKeys` must
// outlive it.
class WidenedNativeReading {
 public:
  WidenedNativeReading(const std::vector<std::string>& upperKeys, bool everyPart);
  ~WidenedNativeReading();
  WidenedNativeReading(const WidenedNativeReading&) = delete;
  WidenedNativeReading& operator=(const WidenedNativeReading&) = delete;

 private:
  friend bool ownFieldWanted(const std::string& upperKey);
  friend bool everyValuePartWanted();
  const WidenedNativeReading* before_;
  const std::vector<std::string>& upperKeys_;
  bool everyPart_;
};

bool ownFieldWanted(const std::string& upperKey);
bool everyValuePartWanted();

// A read of one part of a tag is never larger than this: a picture or a
// lying size costs at most this much memory, and the text fields people
// write come long before it.
inline constexpr std::size_t kNativeTagReadLimit = std::size_t{16} << 20;

// The key in ASCII upper case, as keys of these formats compare.
std::string upperKey(const std::string& key);

// Text decoders shared by the formats; every byte sequence that is not
// valid in its encoding becomes U+FFFD. A value is cut at its first zero
// character, as a reader of C strings sees it.
std::string utf8Value(const std::string& bytes);
std::string utf16Value(const std::string& bytes, bool bigEndian);
// UTF-8 when the bytes are valid UTF-8, else Latin-1.
std::string utf8OrLatin1Value(const std::string& bytes);

std::uint64_t littleEndianAt(const std::string& bytes, std::size_t at, int width);
std::uint64_t bigEndianAt(const std::string& bytes, std::size_t at, int width);

}  // namespace kestro
