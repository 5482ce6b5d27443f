#include "tags/xiph.h"

#include <algorithm>

namespace kestro {
namespace {

std::optional<NativeField> vorbisField(const std::string& key) {
  static const std::pair<const char*, NativeField> kKeys[] = {
      {"TITLE", NativeField::kTitle},         {"ALBUM", NativeField::kAlbum},
      {"ARTIST", NativeField::kArtist},       {"ALBUMARTIST", NativeField::kAlbumArtist},
      {"CONDUCTOR", NativeField::kConductor}, {"COMPOSER", NativeField::kComposer},
      {"GENRE", NativeField::kGenre},
  };
  const std::string upper = upperKey(key);
  for (const auto& [name, field] : kKeys) {
    if (upper == name) return field;
  }
  return std::nullopt;
}

// The identification packet names the codec, and with it how the comment
// packet begins before its Vorbis comment block.
std::optional<std::size_t> commentOffset(const std::string& identification, const std::string& comment) {
  auto startsWith = [](const std::string& packet, const std::string& prefix) {
    return packet.compare(0, prefix.size(), prefix) == 0;
  };
  if (startsWith(identification, std::string("\x01vorbis", 7))) {
    if (startsWith(comment, std::string("\x03vorbis", 7))) return 7;
  } else if (startsWith(identification, "OpusHead")) {
    if (startsWith(comment, "OpusTags")) return 8;
  } else if (startsWith(identification, "Speex   ")) {
    return 0;
  } else if (startsWith(identification, "\x7F" "FLAC")) {
    // A FLAC metadata block: its header, type 4.
    if (!comment.empty() && (comment[0] & 0x7F) == 4) return 4;
  }
  return std::nullopt;
}

}  // namespace

NativeTag parseVorbisComment(const std::string& block) {
  NativeTag tag;
  if (block.size() < 8) return tag;
  std::uint64_t at = 4 + littleEndianAt(block, 0, 4);
  if (at + 4 > block.size()) return tag;
  const std::uint64_t count = littleEndianAt(block, static_cast<std::size_t>(at), 4);
  at += 4;
  for (std::uint64_t i = 0; i < count && at + 4 <= block.size(); ++i) {
    const std::uint64_t length = littleEndianAt(block, static_cast<std::size_t>(at), 4);
    at += 4;
    if (length > block.size() - at) break;
    const std::string field = block.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    at += length;
    const std::size_t equals = field.find('=');
    if (equals == std::string::npos) continue;
    if (const auto mapped = vorbisField(field.substr(0, equals))) {
      tag[*mapped].push_back(utf8Value(field.substr(equals + 1)));
    }
  }
  return tag;
}

std::optional<NativeTag> flacTag(std::uint64_t start, std::uint64_t fileSize, const ReadAt& readAt) {
  constexpr int kVorbisCommentBlock = 4;
  // A stream has a handful of blocks; a flood of empty ones ends here.
  constexpr int kBlocksLooked = 4096;
  int looked = 0;
  for (std::uint64_t at = start + 4; at + 4 <= fileSize && looked++ < kBlocksLooked;) {
    const std::string header = readAt(at, 4);
    if (header.size() != 4) break;
    const int type = static_cast<unsigned char>(header[0]) & 0x7F;
    const bool last = (static_cast<unsigned char>(header[0]) & 0x80) != 0;
    const std::uint64_t length = bigEndianAt(header, 1, 3);
    if (type == kVorbisCommentBlock) {
      return parseVorbisComment(readAt(at + 4, static_cast<std::size_t>(std::min<std::uint64_t>(length, kNativeTagReadLimit))));
    }
    // 127 is never a block type: what follows is not metadata.
    if (last || type == 127) break;
    at += 4 + length;
  }
  return std::nullopt;
}

std::optional<NativeTag> oggTag(std::uint64_t start, std::uint64_t fileSize, const ReadAt& readAt) {
  constexpr std::size_t kPageHeader = 27;
  std::string packets[2];
  std::size_t packet = 0;
  std::string serial;
  std::size_t read = 0;
  // Enough pages for a comment packet at the limit, and for the pages of
  // other streams between; a flood of empty pages ends here.
  constexpr int kPagesRead = 4096;
  int pages = 0;
  for (std::uint64_t at = start; at + kPageHeader <= fileSize && packet < 2 && pages++ < kPagesRead;) {
    const std::string header = readAt(at, kPageHeader);
    if (header.size() != kPageHeader || header.compare(0, 4, "OggS") != 0) break;
    const std::size_t segments = static_cast<unsigned char>(header[26]);
    const std::string lacing = readAt(at + kPageHeader, segments);
    if (lacing.size() != segments) break;
    std::uint64_t bodyLength = 0;
    for (const char value : lacing) bodyLength += static_cast<unsigned char>(value);
    const std::uint64_t body = at + kPageHeader + segments;
    at = body + bodyLength;
    // Pages of other streams of a multiplexed file are stepped over.
    if (serial.empty()) serial = header.substr(14, 4);
    if (header.compare(14, 4, serial) != 0) continue;
    const std::string bytes = readAt(body, static_cast<std::size_t>(bodyLength));
    std::size_t offset = 0;
    for (const char value : lacing) {
      const std::size_t size = static_cast<unsigned char>(value);
      if (packet < 2 && read < kNativeTagReadLimit) {
        packets[packet].append(bytes, std::min(offset, bytes.size()), size);
        read += size;
      }
      offset += size;
      // A lacing value below 255 ends its packet.
      if (size < 255) ++packet;
    }
    // A comment packet past the limit is read as far as the limit.
    if (read >= kNativeTagReadLimit) packet = std::max<std::size_t>(packet, 2);
  }
  if (packet < 2 && packets[1].empty()) return std::nullopt;
  const auto offset = commentOffset(packets[0], packets[1]);
  if (!offset) return std::nullopt;
  return parseVorbisComment(packets[1].substr(std::min(*offset, packets[1].size())));
}

}  // namespace kestro
