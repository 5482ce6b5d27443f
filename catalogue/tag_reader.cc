#include "catalogue/tag_reader.h"

#include <taglib/id3v1tag.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "catalogue/genre_text.h"
#include "catalogue/id3_text.h"
#include "catalogue/id3v2_frames.h"
#include "catalogue/tag_regions.h"
#include "platform/read_only_file.h"

namespace kestro {
namespace {

using Text = std::optional<std::string>;

const std::vector<std::string> kFrameIds = {"TIT2", "TALB", "TPE1", "TPE2", "TPE3", "TCOM", "TCON"};

// A frame with several values stores the first, as a reader of C strings
// would see it.
Text firstValue(const std::map<std::string, std::string>& bodies, const char* id) {
  const auto found = bodies.find(id);
  if (found == bodies.end()) return std::nullopt;
  const std::vector<std::string> values = textFrameValues(found->second);
  return values.empty() ? std::string() : values.front();
}

Text nonBlank(const TagLib::String& text) {
  if (text.stripWhiteSpace().isEmpty()) return std::nullopt;
  return text.to8Bit(true);
}

struct Id3v1Tags {
  Text title, album, artist;
  int genre = kNoGenre;
};

// TagLib's own reading of an ID3v1 tag's 128 bytes. A file of TagLib's
// around them would first look for every other kind of tag in them.
class Id3v1Bytes : public TagLib::ID3v1::Tag {
 public:
  explicit Id3v1Bytes(const std::string& bytes) {
    parse(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
  }
};

// ID3v1 fields are fixed-width and padded; a blank one was never filled in.
// `bytes` are the file's last 128, when they start with "TAG".
std::optional<Id3v1Tags> readId3v1(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  const Id3v1Bytes tag(bytes);
  return Id3v1Tags{nonBlank(tag.title()), nonBlank(tag.album()), nonBlank(tag.artist()),
                   static_cast<int>(tag.genreNumber())};
}

FileTags readRegions(const TagRegions& regions) {
  const auto bodies = id3v2FrameBodies(regions.id3v2, kFrameIds);
  const auto v1 = readId3v1(regions.id3v1);
  FileTags tags;
  tags.title = firstValue(bodies, "TIT2");
  if (!tags.title && v1) tags.title = v1->title;
  tags.album = firstValue(bodies, "TALB");
  if (!tags.album && v1) tags.album = v1->album;
  tags.artist = firstValue(bodies, "TPE1");
  if (!tags.artist && v1) tags.artist = v1->artist;
  for (const char* id : {"TPE2", "TPE3", "TCOM"}) {
    if (!tags.artist) tags.artist = firstValue(bodies, id);
  }
  const auto genreFrame = bodies.find("TCON");
  std::optional<int> genre;
  if (genreFrame != bodies.end()) genre = genreOfFrameValues(textFrameValues(genreFrame->second));
  if (genre) {
    tags.genre = *genre;
  } else if (v1) {
    tags.genre = v1->genre;
  }
  return tags;
}

}  // namespace

FileTags readFileTagsFromBytes(const std::string& fileBytes) {
  try {
    return readRegions(findTagRegions(fileBytes.size(), [&](std::uint64_t offset, std::size_t length) {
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
    // The start of the file is read once, in one block: the tag found
    // there, the usual place, then needs no read of its own after its
    // header's, and a small file is read whole at once.
    constexpr std::size_t kHeadBlock = 4096;
    const std::size_t headLength =
        static_cast<std::size_t>(std::min<long long>(file.size(), static_cast<long long>(kHeadBlock)));
    const std::string head = file.readAt(0, headLength);
    return readRegions(findTagRegions(static_cast<std::uint64_t>(file.size()),
                                      [&](std::uint64_t offset, std::size_t length) {
                                        if (offset <= head.size() && length <= head.size() - offset) {
                                          return head.substr(static_cast<std::size_t>(offset), length);
                                        }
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
