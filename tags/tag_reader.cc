#include "tags/tag_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "platform/read_only_file.h"
#include "tags/ape.h"
#include "tags/asked_tags.h"
#include "tags/genre_text.h"
#include "tags/id3_text.h"
#include "tags/id3v1.h"
#include "tags/id3v2_frames.h"
#include "tags/native_tags.h"
#include "tags/riff_info.h"
#include "tags/tag_regions.h"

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

// What the chosen tag says, before the ID3v1 tag fills in.
struct ChosenTag {
  Text title, album, artist;
  // Taken in turn when neither the artist nor the ID3v1 artist is there:
  // the band (album artist), the conductor, the composer.
  std::vector<Text> laterArtists;
  std::optional<int> genre;
};

FileTags withId3v1(const ChosenTag& chosen, const std::optional<Id3v1Fields>& v1) {
  FileTags tags;
  tags.title = chosen.title;
  if (!tags.title && v1) tags.title = v1->title;
  tags.album = chosen.album;
  if (!tags.album && v1) tags.album = v1->album;
  tags.artist = chosen.artist;
  if (!tags.artist && v1) tags.artist = v1->artist;
  for (const Text& later : chosen.laterArtists) {
    if (!tags.artist) tags.artist = later;
  }
  if (chosen.genre) {
    tags.genre = *chosen.genre;
  } else if (v1) {
    tags.genre = v1->genre;
  }
  return tags;
}

ChosenTag chosenOfId3v2(const std::string& tag) {
  const auto bodies = id3v2FrameBodies(tag, kFrameIds);
  ChosenTag chosen{firstValue(bodies, "TIT2"), firstValue(bodies, "TALB"), firstValue(bodies, "TPE1"),
                   {firstValue(bodies, "TPE2"), firstValue(bodies, "TPE3"), firstValue(bodies, "TCOM")},
                   std::nullopt};
  const auto genreFrame = bodies.find("TCON");
  if (genreFrame != bodies.end()) chosen.genre = genreOfFrameValues(textFrameValues(genreFrame->second));
  return chosen;
}

ChosenTag chosenOfNative(const NativeTag& tag) {
  auto first = [&](NativeField field) -> Text {
    const auto& values = tag[field];
    return values.empty() ? Text() : values.front();
  };
  ChosenTag chosen{first(NativeField::kTitle), first(NativeField::kAlbum), first(NativeField::kArtist),
                   {first(NativeField::kAlbumArtist), first(NativeField::kConductor),
                    first(NativeField::kComposer)},
                   std::nullopt};
  std::vector<std::string> genres = tag[NativeField::kGenre];
  const auto& numbers = tag[NativeField::kGenreNumber];
  genres.insert(genres.end(), numbers.begin(), numbers.end());
  chosen.genre = genreOfFrameValues(genres);
  return chosen;
}

// Where a stream starts after an ID3v2 tag put before it (the tag's
// header, and its footer when it has one), or 0.
std::uint64_t afterLeadingId3v2(std::uint64_t fileSize, const ReadAt& readAt) {
  const std::string header = readAt(0, 10);
  if (header.size() != 10 || header.compare(0, 3, "ID3") != 0) return 0;
  std::uint64_t size = 0;
  for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<unsigned char>(header[i]) & 0x7F);
  const bool footer = (static_cast<unsigned char>(header[5]) & 0x10) != 0;
  const std::uint64_t end = 10 + size + (footer ? 10 : 0);
  return end < fileSize ? end : 0;
}

// Errs towards true: only a file that reads by ID3 alone either way, by
// the same steps readTags takes, is false. Reads no tag whole.
bool mayReadDifferently(std::uint64_t fileSize, const ReadAt& readAt) {
  if (readAt(0, 8) == "APETAGEX") return true;
  if (containerAt(afterLeadingId3v2(fileSize, readAt), readAt) != ContainerKind::kNone) return true;
  const std::string head = readAt(0, 12);
  if (head.size() == 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0) return true;
  constexpr std::uint64_t kId3v1Size = 128, kApeFooterSize = 32;
  for (const std::uint64_t end : {fileSize, fileSize - std::min(fileSize, kId3v1Size)}) {
    if (end >= kApeFooterSize && readAt(end - kApeFooterSize, 8) == "APETAGEX") return true;
  }
  return false;
}

// A widened reading gives its asked tags alone: nothing records the four
// fields then.
FileTags ofNative(const NativeTag& tag, const std::optional<Id3v1Fields>& v1, const TagReading& reading) {
  if (!reading.widened()) return withId3v1(chosenOfNative(tag), v1);
  FileTags tags;
  tags.asked = askedTagsOfNative(tag, v1, reading);
  return tags;
}

FileTags readTags(std::uint64_t fileSize, const ReadAt& readAt, const TagReading& reading) {
  const TagRegions regions = findTagRegions(fileSize, readAt);
  const auto v1 = readId3v1(regions.id3v1);
  if (reading.formats == TagFormats::kAll) {
    std::vector<std::string> ownKeys;
    if (reading.widened()) ownKeys = ownTagKeys(reading);
    // Every part of a value is a value of its own only where every value
    // is asked for: a first value stays the first part, as it always was.
    const WidenedNativeReading widened(ownKeys, reading.eachValue);
    const std::uint64_t end = fileSize - regions.id3v1.size();
    const auto apeAtStart = apeTagAtStart(fileSize, readAt);
    const std::uint64_t start = apeAtStart ? apeAtStart->end : afterLeadingId3v2(fileSize, readAt);
    const std::optional<NativeTag> leadingApe = apeAtStart ? std::optional(apeAtStart->tag) : std::nullopt;
    const ContainerTag own = containerTag(start, end, fileSize, readAt, leadingApe);
    if (own.tag) return ofNative(*own.tag, v1, reading);
    // A container without a tag of its own is read by ID3 alone.
    if (!own.container && regions.id3v2.empty()) {
      if (auto ape = apeTag(end, readAt)) return ofNative(*ape, v1, reading);
      if (leadingApe) return ofNative(*leadingApe, v1, reading);
      if (auto info = riffInfoTag(readAt(0, 12), fileSize, readAt)) return ofNative(*info, v1, reading);
    }
  }
  if (!reading.widened()) return withId3v1(chosenOfId3v2(regions.id3v2), v1);
  FileTags tags;
  tags.asked = askedTagsOfId3v2(regions.id3v2, v1, reading);
  return tags;
}

TagReading readingOf(TagFormats formats) {
  TagReading reading;
  reading.formats = formats;
  return reading;
}

}  // namespace

FileTags readFileTagsFromBytes(const std::string& fileBytes, TagFormats formats) {
  return readFileTagsFromBytes(fileBytes, readingOf(formats));
}

FileTags readFileTagsFromBytes(const std::string& fileBytes, const TagReading& reading) {
  try {
    return readTags(
        fileBytes.size(),
        [&](std::uint64_t offset, std::size_t length) {
          return offset < fileBytes.size() ? fileBytes.substr(static_cast<std::size_t>(offset), length)
                                           : std::string();
        },
        reading);
  } catch (...) {
    return {};
  }
}

namespace {

// Runs `read` over the bytes of the file at `windowsPath`; `failed` is its
// answer when the file cannot be opened or read, and `problem` then says why.
template <typename Result, typename Read>
Result withFileBytes(const std::string& windowsPath, std::string* problem, Result failed, const Read& read) {
  try {
    ReadOnlyFile file(windowsPath);
    if (!file.isOpen()) {
      if (problem != nullptr) *problem = file.error();
      return failed;
    }
    // The start of the file is read once, in one block: the tag found
    // there, the usual place, then needs no read of its own after its
    // header's, and a small file is read whole at once.
    constexpr std::size_t kHeadBlock = 4096;
    const std::size_t headLength =
        static_cast<std::size_t>(std::min<long long>(file.size(), static_cast<long long>(kHeadBlock)));
    const std::string head = file.readAt(0, headLength);
    return read(static_cast<std::uint64_t>(file.size()), [&](std::uint64_t offset, std::size_t length) {
      if (offset <= head.size() && length <= head.size() - offset) {
        return head.substr(static_cast<std::size_t>(offset), length);
      }
      return file.readAt(static_cast<long long>(offset), length);
    });
  } catch (const std::exception& error) {
    if (problem != nullptr) *problem = error.what();
  } catch (...) {
    if (problem != nullptr) *problem = "unknown failure while reading tags";
  }
  return failed;
}

}  // namespace

FileTags readFileTags(const std::string& windowsPath, std::string* problem, TagFormats formats) {
  return readFileTags(windowsPath, problem, readingOf(formats));
}

FileTags readFileTags(const std::string& windowsPath, std::string* problem, const TagReading& reading) {
  return withFileBytes(windowsPath, problem, FileTags{}, [&](std::uint64_t fileSize, const ReadAt& readAt) {
    return readTags(fileSize, readAt, reading);
  });
}

bool mayReadDifferentlyWithAllFormats(const std::string& windowsPath) {
  return withFileBytes(windowsPath, nullptr, false, [](std::uint64_t fileSize, const ReadAt& readAt) {
    return mayReadDifferently(fileSize, readAt);
  });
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
  // The asked tags follow only where there are any: the four's bytes stay
  // as they were.
  auto appendCount = [&](std::size_t count) {
    const auto size = static_cast<std::uint32_t>(count);
    bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
  };
  if (!tags.asked.empty()) appendCount(tags.asked.size());
  for (const auto& values : tags.asked) {
    appendCount(values.size());
    for (const std::string& value : values) {
      appendCount(value.size());
      bytes += value;
    }
  }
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
  if (at + sizeof genre > bytes.size()) return {};
  std::memcpy(&genre, bytes.data() + at, sizeof genre);
  tags.genre = genre;
  at += sizeof genre;
  auto takeCount = [&](std::uint32_t& count) {
    if (bytes.size() - at < sizeof count) return false;
    std::memcpy(&count, bytes.data() + at, sizeof count);
    at += sizeof count;
    // Every count stands for at least that many bytes still to come.
    return count <= bytes.size() - at;
  };
  if (at == bytes.size()) return tags;
  std::uint32_t tagCount = 0;
  if (!takeCount(tagCount)) return {};
  tags.asked.resize(tagCount);
  for (auto& values : tags.asked) {
    std::uint32_t valueCount = 0;
    if (!takeCount(valueCount)) return {};
    for (std::uint32_t i = 0; i < valueCount; ++i) {
      std::uint32_t size = 0;
      if (!takeCount(size)) return {};
      values.push_back(bytes.substr(at, size));
      at += size;
    }
  }
  if (at != bytes.size()) return {};
  return tags;
}

}  // namespace kestro
