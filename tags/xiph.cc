#include "tags/xiph.h"

#include <algorithm>

namespace kestro {
namespace {

std::optional<NativeField> vorbisField(const std::string& upper) {
  static const std::pair<const char*, NativeField> kKeys[] = {
      {"TITLE", NativeField::kTitle},         {"ALBUM", NativeField::kAlbum},
      {"ARTIST", NativeField::kArtist},       {"ALBUMARTIST", NativeField::kAlbumArtist},
      {"CONDUCTOR", NativeField::kConductor}, {"COMPOSER", NativeField::kComposer},
      {"GENRE", NativeField::kGenre},         {"ALBUM ARTIST", NativeField::kAlbumArtistSpaced},
      {"DATE", NativeField::kYear},           {"YEAR", NativeField::kYearOther},
      {"GROUPING", NativeField::kGrouping},
  };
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

constexpr int kStreamInfoBlock = 0;
constexpr int kVorbisCommentBlock = 4;
// A stream has a handful of blocks; a flood of empty ones ends here.
constexpr int kBlocksLooked = 4096;

struct CommentReading {
  NativeTag tag;
  // How many bytes past those read the comment's own lengths say it goes
  // on; 0 when it is whole.
  std::uint64_t missing = 0;
};

// The fields of a Vorbis comment (vendor string, field count, fields, all
// sizes little-endian) in `block`, and how far it runs past it.
CommentReading readVorbisComment(const std::string& block) {
  CommentReading reading;
  auto within = [&](std::uint64_t end) {
    if (end > block.size()) reading.missing = end - block.size();
    return end <= block.size();
  };
  if (!within(4)) return reading;
  std::uint64_t at = 4 + littleEndianAt(block, 0, 4);
  if (!within(at + 4)) return reading;
  const std::uint64_t count = littleEndianAt(block, static_cast<std::size_t>(at), 4);
  at += 4;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!within(at + 4)) return reading;
    const std::uint64_t length = littleEndianAt(block, static_cast<std::size_t>(at), 4);
    at += 4;
    if (!within(at + length)) return reading;
    const std::string field = block.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    at += length;
    const std::size_t equals = field.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = upperKey(field.substr(0, equals));
    const auto mapped = vorbisField(key);
    if (mapped) reading.tag[*mapped].push_back(utf8Value(field.substr(equals + 1)));
    // A tag of the user's own may share its name with one of the format's
    // (DATE, CONDUCTOR): it is read as written all the same.
    if (ownFieldWanted(key)) reading.tag.own.emplace_back(key, utf8Value(field.substr(equals + 1)));
  }
  return reading;
}

// The comment of a VORBIS_COMMENT block whose body is at `body`, read by
// its own lengths: some writers declare the block shorter than the comment
// they put in it (mutagen reads such files whole, TagLib cuts them). The
// declared length is only what is read first; the rest follows as the
// comment asks, up to the file's end and the read limit.
NativeTag commentOfBlock(std::uint64_t body, std::uint64_t declared, std::uint64_t fileSize,
                         const ReadAt& readAt) {
  const std::uint64_t most =
      std::min<std::uint64_t>(fileSize - std::min(body, fileSize), kNativeTagReadLimit);
  std::string bytes = readAt(body, static_cast<std::size_t>(std::min(declared, most)));
  for (;;) {
    CommentReading reading = readVorbisComment(bytes);
    if (reading.missing == 0 || bytes.size() >= most) return std::move(reading.tag);
    // At least doubling, so that a comment running on by small fields
    // costs a few reads and parses, not one per field.
    constexpr std::uint64_t kLeast = 4096;
    const std::uint64_t wanted = std::min<std::uint64_t>(
        most, std::max({bytes.size() + reading.missing, 2 * std::uint64_t{bytes.size()}, kLeast}));
    const std::string more =
        readAt(body + bytes.size(), static_cast<std::size_t>(wanted - bytes.size()));
    if (more.empty()) return std::move(reading.tag);
    bytes += more;
  }
}

// The first VORBIS_COMMENT block from `from` on, in the first
// kNativeTagReadLimit bytes, whose comment is whole within its declared
// length: what is left when the blocks do not lead to one. Checked that
// strictly, the bytes of a picture or of audio are not taken for one.
std::optional<NativeTag> searchedCommentBlock(std::uint64_t from, std::uint64_t fileSize,
                                              const ReadAt& readAt) {
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  // A block header, the vendor string's length, and room for the vendor
  // strings writers put there and the field count after them.
  constexpr std::size_t kOverlap = 256;
  // Bytes made to look like a great many comment blocks cost a bounded
  // number of reads: ones whose field count is past the chunk, and whole
  // blocks, of up to 16 MiB each.
  constexpr int kCountsRead = 4096, kBlocksRead = 16;
  int countsRead = 0, blocksRead = 0;
  const std::uint64_t end = std::min(fileSize, from + kNativeTagReadLimit);
  for (std::uint64_t chunkAt = from; chunkAt < end; chunkAt += kChunk) {
    const std::string chunk =
        readAt(chunkAt,
               static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + kOverlap, end - chunkAt)));
    for (std::size_t i = 0; i < kChunk && i + 12 <= chunk.size(); ++i) {
      if ((static_cast<unsigned char>(chunk[i]) & 0x7F) != kVorbisCommentBlock) continue;
      const std::uint64_t body = chunkAt + i + 4;
      const std::uint64_t length = bigEndianAt(chunk, i + 1, 3);
      const std::uint64_t vendor = littleEndianAt(chunk, i + 4, 4);
      if (length < 8 || vendor > length - 8 || length > fileSize - body) continue;
      const std::uint64_t countAt = i + 8 + vendor;
      std::string count;
      if (countAt + 4 <= chunk.size()) {
        count = chunk.substr(static_cast<std::size_t>(countAt), 4);
      } else {
        if (countsRead++ == kCountsRead) return std::nullopt;
        count = readAt(chunkAt + countAt, 4);
      }
      if (count.size() != 4 || littleEndianAt(count, 0, 4) > (length - 8 - vendor) / 4) continue;
      if (blocksRead++ == kBlocksRead) return std::nullopt;
      CommentReading reading = readVorbisComment(readAt(body, static_cast<std::size_t>(length)));
      if (reading.missing == 0) return std::move(reading.tag);
    }
  }
  return std::nullopt;
}

}  // namespace

NativeTag parseVorbisComment(const std::string& block) { return readVorbisComment(block).tag; }

std::optional<NativeTag> flacTag(std::uint64_t start, std::uint64_t fileSize, const ReadAt& readAt) {
  const std::uint64_t firstBlock = start + 4;
  int looked = 0;
  for (std::uint64_t at = firstBlock; at + 4 <= fileSize && looked++ < kBlocksLooked;) {
    const std::string header = readAt(at, 4);
    if (header.size() != 4) break;
    const int type = static_cast<unsigned char>(header[0]) & 0x7F;
    const bool last = (static_cast<unsigned char>(header[0]) & 0x80) != 0;
    const std::uint64_t length = bigEndianAt(header, 1, 3);
    if (type == kVorbisCommentBlock) return commentOfBlock(at + 4, length, fileSize, readAt);
    // STREAMINFO comes first and only there, 127 is never a block type,
    // and a block ends within its file: a header landed in the middle of a
    // block that is longer than its own header said.
    if ((type == kStreamInfoBlock && at != firstBlock) || type == 127 ||
        length > fileSize - (at + 4)) {
      break;
    }
    at += 4 + length;
    if (last) {
      // Audio frames follow the last block, each beginning with its sync
      // code; anything else there means the blocks were not where their
      // lengths said.
      const std::string frame = readAt(at, 2);
      if (frame.size() == 2 && static_cast<unsigned char>(frame[0]) == 0xFF &&
          (static_cast<unsigned char>(frame[1]) & 0xFE) == 0xF8) {
        return std::nullopt;
      }
      break;
    }
  }
  return searchedCommentBlock(firstBlock, fileSize, readAt);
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
