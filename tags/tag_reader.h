// tags/: reads a music file's tags, knowing nothing of where they are kept.
//
// Reads the four catalogued tags of one file: title, album, artist and the
// ID3v1 genre number. The ID3v2 tag (any version, any text encoding) and the
// ID3v1 tag are read as one: an ID3v1 title, album or artist fills in only
// where the ID3v2 tag lacks that frame. Lyrics3 and MusicMatch blocks are
// not read. Texts come back in the narrow encoding (UTF-8).
//
// Reading every format (TagFormats::kAll) also takes the tags players read
// in other formats: a FLAC, Ogg, MP4 or APE-tagged container is read by its
// own tag first, and ID3 only when it has none; any other file by its ID3v2
// tag, else an APEv2 tag at its end, else one at its start, else a WAV
// file's INFO list. The tag
// chosen is mapped as an ID3v2 tag is, and the ID3v1 tag fills in the same.
//
// A widened reading (tags/tag_reading.h) gives the tags it asks for, each
// with its values, in `asked`, and leaves the four fields empty.
//
// Thread-safe: no shared state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tags/tag_reading.h"

namespace kestro {

inline constexpr int kNoGenre = 255;

struct FileTags {
  std::optional<std::string> title;
  std::optional<std::string> album;
  std::optional<std::string> artist;
  int genre = kNoGenre;  // as stated in the file; only 0 to 147 name a genre
  // For a widened reading, in place of the four above: the values of each
  // tag it asks for, in its order.
  std::vector<std::vector<std::string>> asked = {};
};

// Never throws. A file that cannot be opened, is not a regular file or
// cannot be parsed yields no tags; `problem`, when given, then says why
// (left empty for a file that simply carries no tag).
FileTags readFileTags(const std::string& windowsPath, std::string* problem = nullptr,
                      TagFormats formats = TagFormats::kId3);
FileTags readFileTags(const std::string& windowsPath, std::string* problem, const TagReading& reading);

// The same, for a file's bytes already in memory.
FileTags readFileTagsFromBytes(const std::string& fileBytes, TagFormats formats = TagFormats::kId3);
FileTags readFileTagsFromBytes(const std::string& fileBytes, const TagReading& reading);

// Whether the file may read differently with TagFormats::kAll than with
// kId3, by its first bytes, its last ones and whether an APEv2 tag or a
// container's marker is there, without reading a tag whole; so an MP3 file
// with an ID3v2 tag costs a look at its head and tail. Errs towards true.
// False for a file that cannot be opened: it reads as nothing either way.
bool mayReadDifferentlyWithAllFormats(const std::string& windowsPath);

// FileTags as bytes, to pass them between processes; decoding bytes that
// were not made by encodeFileTags yields no tags.
std::string encodeFileTags(const FileTags& tags);
FileTags decodeFileTags(const std::string& bytes);

}  // namespace kestro
