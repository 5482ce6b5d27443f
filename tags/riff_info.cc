/*
 * Finds the first LIST chunk of type INFO in a WAV file and maps its entries to native fields.
 * riffInfoTag walks the chunk headers, then reads the list in one bounded piece for parseInfo to
 * split.
 */
#include "tags/riff_info.h"

#include <algorithm>

namespace kestro {
namespace {

std::optional<NativeField> infoField(const std::string& id) {
  static const std::pair<const char*, NativeField> kIds[] = {
      {"INAM", NativeField::kTitle},
      {"IPRD", NativeField::kAlbum},
      {"IART", NativeField::kArtist},
      {"IGNR", NativeField::kGenre},
  };
  const std::string upper = upperKey(id);
  for (const auto& [name, field] : kIds) {
    if (upper == name) return field;
  }
  return std::nullopt;
}

NativeTag parseInfo(const std::string& list) {
  NativeTag tag;
  // Entries start after the four bytes of the list type, "INFO".
  for (std::size_t at = 4; at + 8 <= list.size();) {
    const std::string id = list.substr(at, 4);
    const std::uint64_t size = littleEndianAt(list, at + 4, 4);
    const std::size_t data = at + 8;
    // A size running past the list is clamped, so a last value cut short is still kept before the
    // loop stops.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size, list.size() - data));
    if (const auto field = infoField(id)) tag[*field].push_back(utf8OrLatin1Value(list.substr(data, length)));
    if (size > list.size() - data) break;
    // Odd-sized data is followed by a pad byte: data at 12 with size 5 puts the next entry at 18.
    at = data + static_cast<std::size_t>(size) + (size & 1);
  }
  return tag;
}

}  // namespace

std::optional<NativeTag> riffInfoTag(const std::string& head, std::uint64_t fileSize, const ReadAt& readAt) {
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) {
    return std::nullopt;
  }
  // A WAV file has a handful of chunks; a flood of tiny ones ends here.
  constexpr int kChunksLooked = 4096;
  int looked = 0;
  // Chunks begin after the 12-byte RIFF header. The bound also keeps fileSize - at - 8 below from
  // wrapping.
  for (std::uint64_t at = 12; at + 12 <= fileSize && looked++ < kChunksLooked;) {
    const std::string chunk = readAt(at, 12);
    if (chunk.size() != 12) break;
    const std::uint64_t size = littleEndianAt(chunk, 4, 4);
    if (chunk.compare(0, 4, "LIST") == 0 && chunk.compare(8, 4, "INFO") == 0) {
      const std::uint64_t length = std::min({size, fileSize - at - 8, std::uint64_t{kNativeTagReadLimit}});
      // The search ends here even when no entry is mapped, giving an empty tag rather than
      // nothing.
      return parseInfo(readAt(at + 8, static_cast<std::size_t>(length)));
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace kestro
