/*
 * Collects tags from an ASF header through the caller's readAt. asfTag checks the first 30 bytes,
 * then steps over the child objects by their 24-byte heads and fetches a body only for the two
 * description kinds. Each kind has its own parser, and both append to the same NativeTag. A parser
 * stops at a length that overruns its body and keeps what it has already added.
 */
#include "catalogue/asf_tags.h"

#include <algorithm>

namespace kestro {
namespace {

// The length is given because these bytes include zeros, at which a plain C string would end.
const std::string kHeaderObject("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kContentDescription("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kExtendedContentDescription("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50",
                                              16);

std::optional<NativeField> extendedField(const std::string& name) {
  static const std::pair<const char*, NativeField> kNames[] = {
      {"WM/ALBUMTITLE", NativeField::kAlbum},      {"WM/ALBUMARTIST", NativeField::kAlbumArtist},
      {"WM/CONDUCTOR", NativeField::kConductor},   {"WM/COMPOSER", NativeField::kComposer},
      {"WM/GENRE", NativeField::kGenre},           {"WM/GENREID", NativeField::kGenreNumber},
  };
  const std::string upper = upperKey(name);
  for (const auto& [key, field] : kNames) {
    if (upper == key) return field;
  }
  return std::nullopt;
}

void readContentDescription(const std::string& body, NativeTag& tag) {
  if (body.size() < 10) return;
  std::size_t at = 10;
  // Five 2-byte lengths come first, then the texts in the same order. With lengths 6 and 4, the
  // title is bytes 10 to 15 and the artist bytes 16 to 19.
  for (int i = 0; i < 2; ++i) {
    const std::size_t length = static_cast<std::size_t>(littleEndianAt(body, static_cast<std::size_t>(2 * i), 2));
    if (length > body.size() - at) return;
    std::string text = utf16Value(body.substr(at, length), false);
    if (!text.empty()) tag[i == 0 ? NativeField::kTitle : NativeField::kArtist].push_back(std::move(text));
    at += length;
  }
}

void readExtendedContentDescription(const std::string& body, NativeTag& tag) {
  if (body.size() < 2) return;
  const std::uint64_t count = littleEndianAt(body, 0, 2);
  std::size_t at = 2;
  for (std::uint64_t i = 0; i < count && at + 2 <= body.size(); ++i) {
    const std::size_t nameLength = static_cast<std::size_t>(littleEndianAt(body, at, 2));
    at += 2;
    // The 4 covers the type and value length after the name, so both reads below stay inside the
    // body.
    if (nameLength + 4 > body.size() - at) return;
    const std::string name = utf16Value(body.substr(at, nameLength), false);
    at += nameLength;
    const std::uint64_t type = littleEndianAt(body, at, 2);
    const std::size_t valueLength = static_cast<std::size_t>(littleEndianAt(body, at + 2, 2));
    at += 4;
    if (valueLength > body.size() - at) return;
    const std::string value = body.substr(at, valueLength);
    at += valueLength;
    const auto field = extendedField(name);
    // The position is already past the value, so skipping an unknown name lands on the next entry.
    if (!field) continue;
    constexpr std::uint64_t kText = 0, kDword = 3, kQword = 4, kWord = 5;
    if (type == kText) {
      tag[*field].push_back(utf16Value(value, false));
    } else if ((type == kDword && valueLength == 4) || (type == kQword && valueLength == 8) ||
               (type == kWord && valueLength == 2)) {
      // Numbers are kept as decimal text: a kWord value of bytes 07 00 becomes "7".
      tag[*field].push_back(std::to_string(littleEndianAt(value, 0, static_cast<int>(valueLength))));
    }
  }
}

}  // namespace

bool looksLikeAsf(const std::string& head) { return head.compare(0, 16, kHeaderObject) == 0; }

std::optional<NativeTag> asfTag(std::uint64_t fileSize, const ReadAt& readAt) {
  const std::string header = readAt(0, 30);
  if (header.size() != 30 || !looksLikeAsf(header)) return std::nullopt;
  const std::uint64_t end = std::min(fileSize, littleEndianAt(header, 16, 8));
  const std::uint64_t count = littleEndianAt(header, 24, 4);
  NativeTag tag;
  bool found = false;
  std::uint64_t at = 30;
  for (std::uint64_t i = 0; i < count && at + 24 <= end; ++i) {
    const std::string object = readAt(at, 24);
    if (object.size() != 24) break;
    const std::uint64_t size = littleEndianAt(object, 16, 8);
    // A size below 24 cannot cover the object's own head, and zero would leave the walk in place.
    // Subtracting keeps a huge size from wrapping.
    if (size < 24 || size > end - at) break;
    const std::string guid = object.substr(0, 16);
    if (guid == kContentDescription || guid == kExtendedContentDescription) {
      const std::uint64_t length = std::min<std::uint64_t>(size - 24, kNativeTagReadLimit);
      const std::string body = readAt(at + 24, static_cast<std::size_t>(length));
      if (guid == kContentDescription) {
        readContentDescription(body, tag);
      } else {
        readExtendedContentDescription(body, tag);
      }
      // Set even when the body gave no field, so the result is then an empty tag, not nullopt.
      found = true;
    }
    at += size;
  }
  if (!found) return std::nullopt;
  return tag;
}

}  // namespace kestro
