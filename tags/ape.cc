#include "tags/ape.h"

#include <algorithm>

namespace kestro {
namespace {

constexpr std::size_t kFooterSize = 32;

std::optional<NativeField> apeField(const std::string& upper) {
  static const std::pair<const char*, NativeField> kKeys[] = {
      {"TITLE", NativeField::kTitle},           {"ALBUM", NativeField::kAlbum},
      {"ARTIST", NativeField::kArtist},         {"ALBUM ARTIST", NativeField::kAlbumArtist},
      {"ALBUMARTIST", NativeField::kAlbumArtist}, {"CONDUCTOR", NativeField::kConductor},
      {"COMPOSER", NativeField::kComposer},     {"GENRE", NativeField::kGenre},
      {"YEAR", NativeField::kYear},             {"GROUPING", NativeField::kGrouping},
  };
  for (const auto& [name, field] : kKeys) {
    if (upper == name) return field;
  }
  return std::nullopt;
}

// A text item's values, separated by zero bytes: each of them where every
// part is wanted, else the first, as a reader of C strings sees it. Zero
// bytes at the end close the last value rather than begin empty ones.
std::vector<std::string> itemValues(const std::string& bytes) {
  if (!everyValuePartWanted()) return {utf8Value(bytes)};
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == '\0') --end;
  std::vector<std::string> values;
  for (std::size_t start = 0;;) {
    const std::size_t zero = std::min(bytes.find('\0', start), end);
    values.push_back(utf8Value(bytes.substr(start, zero - start)));
    if (zero == end) return values;
    start = zero + 1;
  }
}

// The items of a tag, `count` of them as its header or footer says, as far
// as `items` holds them.
NativeTag parseItems(const std::string& items, std::uint64_t count) {
  NativeTag tag;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count && at + 9 <= items.size(); ++i) {
    const std::uint64_t valueLength = littleEndianAt(items, at, 4);
    const std::uint64_t flags = littleEndianAt(items, at + 4, 4);
    const std::size_t keyEnd = items.find('\0', at + 8);
    if (keyEnd == std::string::npos) break;
    const std::string key = items.substr(at + 8, keyEnd - at - 8);
    const std::size_t valueStart = keyEnd + 1;
    if (valueLength > items.size() - valueStart) break;
    at = valueStart + static_cast<std::size_t>(valueLength);
    // Bits 1 and 2 give the item's kind: 0 is UTF-8 text.
    if ((flags >> 1 & 3) != 0) continue;
    const std::string upper = upperKey(key);
    const auto field = apeField(upper);
    const bool own = ownFieldWanted(upper);
    if (!field && !own) continue;
    for (std::string& value :
         itemValues(items.substr(valueStart, static_cast<std::size_t>(valueLength)))) {
      // A tag of the user's own may share its name with one of the
      // format's (CONDUCTOR): it is read as written all the same.
      if (own) tag.own.emplace_back(upper, value);
      if (field) tag[*field].push_back(std::move(value));
    }
  }
  return tag;
}

}  // namespace

std::optional<NativeTag> apeTag(std::uint64_t end, const ReadAt& readAt) {
  if (end < kFooterSize) return std::nullopt;
  const std::string footer = readAt(end - kFooterSize, kFooterSize);
  if (footer.size() != kFooterSize || footer.compare(0, 8, "APETAGEX") != 0) return std::nullopt;
  // The size counts the items and the footer, not the header before them.
  const std::uint64_t size = littleEndianAt(footer, 12, 4);
  if (size < kFooterSize || size > end) return std::nullopt;
  const std::uint64_t itemsLength = std::min<std::uint64_t>(size - kFooterSize, kNativeTagReadLimit);
  return parseItems(readAt(end - size, static_cast<std::size_t>(itemsLength)), littleEndianAt(footer, 16, 4));
}

std::optional<ApeTagAtStart> apeTagAtStart(std::uint64_t fileSize, const ReadAt& readAt) {
  const std::string header = readAt(0, kFooterSize);
  if (header.size() != kFooterSize || header.compare(0, 8, "APETAGEX") != 0) return std::nullopt;
  const std::uint64_t flags = littleEndianAt(header, 20, 4);
  constexpr std::uint64_t kHasNoFooter = 1U << 30, kIsHeader = 1U << 29;
  // Only a header may begin a tag; a footer here ends no tag.
  if ((flags & kIsHeader) == 0) return std::nullopt;
  // The size counts the items and the footer, when there is one.
  const std::uint64_t size = littleEndianAt(header, 12, 4);
  const std::uint64_t footer = (flags & kHasNoFooter) != 0 ? 0 : kFooterSize;
  if (size < footer || size > fileSize - kFooterSize) return std::nullopt;
  const std::uint64_t itemsLength = std::min<std::uint64_t>(size - footer, kNativeTagReadLimit);
  return ApeTagAtStart{parseItems(readAt(kFooterSize, static_cast<std::size_t>(itemsLength)),
                                  littleEndianAt(header, 16, 4)),
                       kFooterSize + size};
}

}  // namespace kestro
