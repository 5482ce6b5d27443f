#include "tags/asf.h"

#include <algorithm>

namespace kestro {
namespace {

const std::string kHeaderObject("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kContentDescription("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kExtendedContentDescription("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50",
                                              16);
const std::string kHeaderExtension("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65", 16);
const std::string kMetadata("\xEA\xCB\xF8\xC5\xAF\x5B\x77\x48\x84\x67\xAA\x8C\x44\xFA\x4C\xCA", 16);
const std::string kMetadataLibrary("\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54", 16);

std::optional<NativeField> extendedField(const std::string& upper) {
  static const std::pair<const char*, NativeField> kNames[] = {
      {"WM/ALBUMTITLE", NativeField::kAlbum},      {"WM/ALBUMARTIST", NativeField::kAlbumArtist},
      {"WM/CONDUCTOR", NativeField::kConductor},   {"WM/COMPOSER", NativeField::kComposer},
      {"WM/GENRE", NativeField::kGenre},           {"WM/GENREID", NativeField::kGenreNumber},
      {"WM/YEAR", NativeField::kYear},             {"WM/CONTENTGROUPDESCRIPTION", NativeField::kGrouping},
  };
  for (const auto& [key, field] : kNames) {
    if (upper == key) return field;
  }
  return std::nullopt;
}

void readContentDescription(const std::string& body, NativeTag& tag) {
  if (body.size() < 10) return;
  std::size_t at = 10;
  for (int i = 0; i < 2; ++i) {
    const std::size_t length = static_cast<std::size_t>(littleEndianAt(body, static_cast<std::size_t>(2 * i), 2));
    if (length > body.size() - at) return;
    std::string text = utf16Value(body.substr(at, length), false);
    if (!text.empty()) tag[i == 0 ? NativeField::kTitle : NativeField::kArtist].push_back(std::move(text));
    at += length;
  }
}

// One value of a descriptor or description record, as its type holds it.
void addValue(const std::string& name, std::uint64_t type, const std::string& value, NativeTag& tag) {
  const std::string upper = upperKey(name);
  const auto field = extendedField(upper);
  if (!field && !ownFieldWanted(upper)) return;
  constexpr std::uint64_t kText = 0, kDword = 3, kQword = 4, kWord = 5;
  std::string text;
  if (type == kText) {
    text = utf16Value(value, false);
  } else if ((type == kDword && value.size() == 4) || (type == kQword && value.size() == 8) ||
             (type == kWord && value.size() == 2)) {
    text = std::to_string(littleEndianAt(value, 0, static_cast<int>(value.size())));
  } else {
    return;
  }
  if (field) {
    tag[*field].push_back(std::move(text));
  } else {
    tag.own.emplace_back(upper, std::move(text));
  }
}

void readExtendedContentDescription(const std::string& body, NativeTag& tag) {
  if (body.size() < 2) return;
  const std::uint64_t count = littleEndianAt(body, 0, 2);
  std::size_t at = 2;
  for (std::uint64_t i = 0; i < count && at + 2 <= body.size(); ++i) {
    const std::size_t nameLength = static_cast<std::size_t>(littleEndianAt(body, at, 2));
    at += 2;
    if (nameLength + 4 > body.size() - at) return;
    const std::string name = utf16Value(body.substr(at, nameLength), false);
    at += nameLength;
    const std::uint64_t type = littleEndianAt(body, at, 2);
    const std::size_t valueLength = static_cast<std::size_t>(littleEndianAt(body, at + 2, 2));
    at += 4;
    if (valueLength > body.size() - at) return;
    addValue(name, type, body.substr(at, valueLength), tag);
    at += valueLength;
  }
}

// The metadata object and the metadata library object share one record
// layout: language (or a reserved word), stream, name length, type, value
// length (four bytes here, so a value may pass 64 KiB), name, value.
void readDescriptionRecords(const std::string& body, NativeTag& tag) {
  if (body.size() < 2) return;
  const std::uint64_t count = littleEndianAt(body, 0, 2);
  std::size_t at = 2;
  for (std::uint64_t i = 0; i < count && at + 12 <= body.size(); ++i) {
    const std::size_t nameLength = static_cast<std::size_t>(littleEndianAt(body, at + 4, 2));
    const std::uint64_t type = littleEndianAt(body, at + 6, 2);
    const std::uint64_t valueLength = littleEndianAt(body, at + 8, 4);
    at += 12;
    if (nameLength > body.size() - at) return;
    const std::string name = utf16Value(body.substr(at, nameLength), false);
    at += nameLength;
    if (valueLength > body.size() - at) return;
    addValue(name, type, body.substr(at, static_cast<std::size_t>(valueLength)), tag);
    at += static_cast<std::size_t>(valueLength);
  }
}

// The objects one after another in `objects` (each a GUID, an 8-byte size
// counting its own 24 header bytes, and its body), from `at` to `end`: the
// children of the header object, or of its header extension. Only the
// bodies of the objects that hold values are read; true when there was one.
bool readObjects(std::uint64_t at, std::uint64_t end, std::uint64_t count, bool insideExtension,
                 const ReadAt& readAt, NativeTag& tag) {
  bool found = false;
  // An extension holds a handful of objects; a flood of tiny ones ends here.
  constexpr std::uint64_t kObjectsLooked = 4096;
  for (std::uint64_t i = 0; i < count && i < kObjectsLooked && at + 24 <= end; ++i) {
    const std::string object = readAt(at, 24);
    if (object.size() != 24) break;
    const std::uint64_t size = littleEndianAt(object, 16, 8);
    if (size < 24 || size > end - at) break;
    const std::string guid = object.substr(0, 16);
    auto body = [&] {
      const std::uint64_t length = std::min<std::uint64_t>(size - 24, kNativeTagReadLimit);
      return readAt(at + 24, static_cast<std::size_t>(length));
    };
    if (!insideExtension && guid == kContentDescription) {
      readContentDescription(body(), tag);
      found = true;
    } else if (!insideExtension && guid == kExtendedContentDescription) {
      readExtendedContentDescription(body(), tag);
      found = true;
    } else if (!insideExtension && guid == kHeaderExtension && size >= 24 + 22) {
      // A reserved GUID and word, then the length of the objects inside.
      const std::string fixed = readAt(at + 24, 22);
      if (fixed.size() == 22) {
        const std::uint64_t inside = at + 24 + 22;
        const std::uint64_t insideEnd = inside + std::min(littleEndianAt(fixed, 18, 4), at + size - inside);
        found |= readObjects(inside, insideEnd, kObjectsLooked, true, readAt, tag);
      }
    } else if (insideExtension && (guid == kMetadata || guid == kMetadataLibrary)) {
      readDescriptionRecords(body(), tag);
      found = true;
    }
    at += size;
  }
  return found;
}

}  // namespace

bool looksLikeAsf(const std::string& head) { return head.compare(0, 16, kHeaderObject) == 0; }

std::optional<NativeTag> asfTag(std::uint64_t fileSize, const ReadAt& readAt) {
  const std::string header = readAt(0, 30);
  if (header.size() != 30 || !looksLikeAsf(header)) return std::nullopt;
  const std::uint64_t end = std::min(fileSize, littleEndianAt(header, 16, 8));
  NativeTag tag;
  if (!readObjects(30, end, littleEndianAt(header, 24, 4), false, readAt, tag)) return std::nullopt;
  return tag;
}

}  // namespace kestro
