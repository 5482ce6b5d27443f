#include "tags/tag_regions.h"

#include <taglib/id3v2header.h>

#include <algorithm>

namespace kestro {
namespace {

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kId3v1Size = 128;

std::uint64_t littleEndian(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint64_t bigEndian(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The header or footer's own size rule, as TagLib reads it: a size byte of
// 128 or more makes the tag empty.
std::uint64_t completeTagSize(const std::string& headerOrFooter) {
  const TagLib::ID3v2::Header header(
      TagLib::ByteVector(headerOrFooter.data(), static_cast<unsigned int>(headerOrFooter.size())));
  return header.completeTagSize();
}

// The ID3v2 tag at `offset`, as long as its header declares but never past
// `limit`; empty when there is none. `bytesThere`, when given, are the bytes
// already read at `offset`.
std::string tagAt(std::uint64_t offset, std::uint64_t limit, const ReadAt& readAt,
                  const std::string& bytesThere = {}) {
  if (offset + kHeaderSize > limit) return {};
  const std::string header =
      bytesThere.size() >= kHeaderSize ? bytesThere.substr(0, kHeaderSize) : readAt(offset, kHeaderSize);
  if (header.size() != kHeaderSize || header.compare(0, 3, "ID3") != 0) return {};
  const std::uint64_t length = std::min(completeTagSize(header), limit - offset);
  return readAt(offset, static_cast<std::size_t>(length));
}

struct ChunkFormat {
  const char* container;
  const char* forms[2];
  const char* tagChunks[2];
  bool bigEndianSizes;
};

// RIFF and FORM files are a list of chunks after a 12-byte header; each chunk
// is an id, a 4-byte size and its data, padded to an even length. Only the
// chunk headers are read on the way to the tag.
std::string tagInChunks(const std::string& head, std::uint64_t fileSize, const ReadAt& readAt) {
  static const ChunkFormat kFormats[] = {
      {"RIFF", {"WAVE", "WAVE"}, {"ID3 ", "id3 "}, false},
      {"FORM", {"AIFF", "AIFC"}, {"ID3 ", "ID3 "}, true},
  };
  for (const ChunkFormat& format : kFormats) {
    if (head.size() < 12 || head.compare(0, 4, format.container) != 0) continue;
    if (head.compare(8, 4, format.forms[0]) != 0 && head.compare(8, 4, format.forms[1]) != 0) continue;
    for (std::uint64_t at = 12; at + 8 <= fileSize;) {
      const std::string chunk = readAt(at, 8);
      if (chunk.size() != 8) break;
      const std::uint64_t size =
          format.bigEndianSizes ? bigEndian(chunk, 4, 4) : littleEndian(chunk, 4, 4);
      if (chunk.compare(0, 4, format.tagChunks[0]) == 0 || chunk.compare(0, 4, format.tagChunks[1]) == 0) {
        return tagAt(at + 8, std::min(fileSize, at + 8 + size), readAt);
      }
      at += 8 + size + (size & 1);
    }
  }
  return {};
}

// A DSF file's header names the offset of its ID3v2 tag (0 for none).
std::string tagOfDsf(const std::string& head, std::uint64_t fileSize, const ReadAt& readAt) {
  if (head.size() < 28 || head.compare(0, 4, "DSD ") != 0) return {};
  const std::uint64_t offset = littleEndian(head, 20, 8);
  return offset == 0 ? std::string() : tagAt(offset, fileSize, readAt);
}

// An ID3v2.4 tag may be appended to a file, with a footer ("3DI") at its end
// so that it can be found from there.
std::string appendedTag(std::uint64_t end, const ReadAt& readAt) {
  if (end < 2 * kHeaderSize) return {};
  const std::string footer = readAt(end - kHeaderSize, kHeaderSize);
  if (footer.size() != kHeaderSize || footer.compare(0, 3, "3DI") != 0) return {};
  const std::uint64_t length = completeTagSize(footer);
  if (length > end) return {};
  return tagAt(end - length, end, readAt);
}

}  // namespace

TagRegions findTagRegions(std::uint64_t fileSize, const ReadAt& readAt) {
  TagRegions regions;
  const std::string head = readAt(0, 28);
  regions.id3v2 = tagAt(0, fileSize, readAt, head);
  const std::uint64_t startTagEnd = regions.id3v2.size();
  if (fileSize >= startTagEnd + kId3v1Size) {
    std::string tail = readAt(fileSize - kId3v1Size, kId3v1Size);
    // A file that ends with an APEv2 footer has no ID3v1 tag after it: its
    // "TAG" is the one in "APETAGEX" of a header standing 131 bytes from
    // the end.
    constexpr std::size_t kApeFooterAt = kId3v1Size - 32;
    if (tail.size() == kId3v1Size && tail.compare(0, 3, "TAG") == 0 &&
        tail.compare(kApeFooterAt, 8, "APETAGEX") != 0) {
      regions.id3v1 = std::move(tail);
    }
  }
  if (regions.id3v2.empty()) regions.id3v2 = tagInChunks(head, fileSize, readAt);
  if (regions.id3v2.empty()) regions.id3v2 = tagOfDsf(head, fileSize, readAt);
  if (regions.id3v2.empty()) regions.id3v2 = appendedTag(fileSize - regions.id3v1.size(), readAt);
  return regions;
}

}  // namespace kestro
