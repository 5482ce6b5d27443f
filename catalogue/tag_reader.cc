#include "catalogue/tag_reader.h"

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tbytevectorstream.h>

#include <cstdint>
#include <cstring>
#include <exception>

#include "catalogue/genre_names.h"
#include "platform/read_only_file.h"

namespace kestro {
namespace {

using FrameMap = TagLib::ID3v2::FrameListMap;

std::optional<std::string> frameText(const FrameMap& frames, const char* id) {
  const auto found = frames.find(id);
  if (found == frames.end() || found->second.isEmpty()) return std::nullopt;
  return found->second.front()->toString().to8Bit(true);
}

std::optional<std::string> nonBlank(const TagLib::String& text) {
  if (text.stripWhiteSpace().isEmpty()) return std::nullopt;
  return text.to8Bit(true);
}

std::optional<int> genreNumberOfEntry(const std::string& entry) {
  std::string digits = entry;
  while (!digits.empty() && digits.back() == ' ') digits.pop_back();
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
    // Anything longer than three digits is past every genre; keep it so.
    return digits.size() > 3 ? kNoGenre + 1 : std::stoi(digits);
  }
  return genreNumberOfName(entry);
}

// The first TCON entry that is a number ("17"; TagLib has already turned the
// v2.3 form "(17)" into it) or a genre name.
std::optional<int> genreOfFrames(const FrameMap& frames) {
  const auto found = frames.find("TCON");
  if (found == frames.end()) return std::nullopt;
  for (const auto* frame : found->second) {
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
    if (text == nullptr) continue;
    for (const auto& entry : text->fieldList()) {
      if (auto number = genreNumberOfEntry(entry.to8Bit(true))) return number;
    }
  }
  return std::nullopt;
}

FileTags mergeTags(const TagLib::ID3v2::Tag* v2, const TagLib::ID3v1::Tag* v1) {
  static const FrameMap kNoFrames;
  const FrameMap& frames = v2 != nullptr ? v2->frameListMap() : kNoFrames;
  FileTags tags;
  tags.title = frameText(frames, "TIT2");
  if (!tags.title && v1 != nullptr) tags.title = nonBlank(v1->title());
  tags.album = frameText(frames, "TALB");
  if (!tags.album && v1 != nullptr) tags.album = nonBlank(v1->album());
  tags.artist = frameText(frames, "TPE1");
  if (!tags.artist && v1 != nullptr) tags.artist = nonBlank(v1->artist());
  for (const char* id : {"TPE2", "TPE3", "TCOM"}) {
    if (!tags.artist) tags.artist = frameText(frames, id);
  }
  if (auto genre = genreOfFrames(frames)) {
    tags.genre = *genre;
  } else if (v1 != nullptr) {
    tags.genre = static_cast<int>(v1->genreNumber());
  }
  return tags;
}

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kId3v1Size = 128;

std::uint32_t syncSafe(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) value = (value << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7F);
  return value;
}

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// TagLib 1.13 stops reading an ID3v2 tag at a frame of size 0 and loses all
// frames after it. Such frames carry nothing, so they are cut out and the
// tag keeps its declared size by growing its padding. Only plain v2.3 and
// v2.4 tags are walked: unsynchronised tags and extended headers are left
// to TagLib as they are.
void removeEmptyFrames(std::string& tag) {
  const int version = tag[3];
  const auto flags = static_cast<unsigned char>(tag[5]);
  if ((version != 3 && version != 4) || (flags & 0xC0) != 0) return;
  std::size_t position = kHeaderSize;
  std::size_t removed = 0;
  while (position + kHeaderSize <= tag.size() && tag[position] != '\0') {
    const std::uint32_t size = version == 4 ? syncSafe(tag, position + 4) : bigEndian(tag, position + 4);
    if (size == 0) {
      tag.erase(position, kHeaderSize);
      removed += kHeaderSize;
      continue;
    }
    if (size > tag.size() - position - kHeaderSize) break;
    position += kHeaderSize + size;
  }
  tag.append(removed, '\0');
}

// Only the regions where tags live are read: the ID3v2 tag at the start and
// the ID3v1 tag in the last 128 bytes. Given a whole file that starts with
// neither a tag nor an MPEG frame, TagLib would walk all of it looking for a
// tag.
template <typename ReadAt>
std::string tagRegions(std::uint64_t size, ReadAt readAt) {
  std::string regions;
  const std::string header = readAt(0, kHeaderSize);
  if (header.size() == kHeaderSize && header.compare(0, 3, "ID3") == 0) {
    const bool hasFooter = (static_cast<unsigned char>(header[5]) & 0x10) != 0;
    const std::uint64_t declared = kHeaderSize + syncSafe(header, 6) + (hasFooter ? kHeaderSize : 0);
    regions = readAt(0, static_cast<std::size_t>(declared < size ? declared : size));
    removeEmptyFrames(regions);
  }
  if (size >= regions.size() + kId3v1Size) {
    const std::string tail = readAt(size - kId3v1Size, kId3v1Size);
    if (tail.compare(0, 3, "TAG") == 0) regions += tail;
  }
  return regions;
}

FileTags parseTagRegions(const std::string& regions) {
  if (regions.empty()) return {};
  TagLib::ByteVector bytes(regions.data(), static_cast<unsigned int>(regions.size()));
  TagLib::ByteVectorStream stream(bytes);
  TagLib::MPEG::File mpeg(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!mpeg.isValid()) return {};
  return mergeTags(mpeg.ID3v2Tag(false), mpeg.ID3v1Tag(false));
}

}  // namespace

FileTags readFileTagsFromBytes(const std::string& fileBytes) {
  try {
    return parseTagRegions(tagRegions(fileBytes.size(), [&](std::uint64_t offset, std::size_t length) {
      return offset < fileBytes.size() ? fileBytes.substr(offset, length) : std::string();
    }));
  } catch (...) {
    return {};
  }
}

FileTags readFileTags(const std::string& windowsPath, std::string* problem) {
  try {
    ReadOnlyFile file(windowsPath);
    if (!file.isOpen()) {
      if (problem != nullptr) *problem = file.error();
      return {};
    }
    return parseTagRegions(tagRegions(static_cast<std::uint64_t>(file.size()),
                                      [&](std::uint64_t offset, std::size_t length) {
                                        return file.readAt(static_cast<long long>(offset), length);
                                      }));
  } catch (const std::exception& error) {
    if (problem != nullptr) *problem = error.what();
  } catch (...) {
    if (problem != nullptr) *problem = "unknown failure while reading tags";
  }
  return {};
}

}  // namespace kestro

namespace kestro {

std::string encodeFileTags(const FileTags& tags) {
  std::string bytes;
  for (const auto* text : {&tags.title, &tags.album, &tags.artist}) {
    bytes.push_back(text->has_value() ? 1 : 0);
    const auto size = static_cast<std::uint32_t>(text->has_value() ? (*text)->size() : 0);
    bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    if (text->has_value()) bytes += **text;
  }
  const auto genre = static_cast<std::int32_t>(tags.genre);
  bytes.append(reinterpret_cast<const char*>(&genre), sizeof genre);
  return bytes;
}

FileTags decodeFileTags(const std::string& bytes) {
  FileTags tags;
  std::size_t at = 0;
  for (auto* text : {&tags.title, &tags.album, &tags.artist}) {
    std::uint32_t size = 0;
    if (at + 1 + sizeof size > bytes.size()) return {};
    const bool present = bytes[at] == 1;
    std::memcpy(&size, bytes.data() + at + 1, sizeof size);
    at += 1 + sizeof size;
    if (size > bytes.size() - at) return {};
    if (present) *text = bytes.substr(at, size);
    at += size;
  }
  std::int32_t genre = kNoGenre;
  if (at + sizeof genre != bytes.size()) return {};
  std::memcpy(&genre, bytes.data() + at, sizeof genre);
  tags.genre = genre;
  return tags;
}

}  // namespace kestro
