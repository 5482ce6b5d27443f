// Which tag of its own a file carries, by what its first bytes say it is
// (not by its name): FLAC and Ogg files carry Vorbis comments, MP4 files
// ilst items, WMA files an ASF header, and Monkey's Audio, WavPack,
// Musepack, TAK and OptimFROG files an APEv2 tag at their end.
#pragma once

#include <optional>

#include "tags/native_tag.h"

namespace kestro {

enum class ContainerKind { kNone, kFlac, kOgg, kAsf, kMp4, kApeTagged };

// What the stream that begins at `start` is, by its first bytes alone.
ContainerKind containerAt(std::uint64_t start, const ReadAt& readAt);

struct ContainerTag {
  bool container = false;        // the file is one of these containers
  std::optional<NativeTag> tag;  // its own tag, when it has one
};

// `start` is where the stream begins: after an ID3v2 or APEv2 tag that
// some writers put first, which FLAC and Ogg files are read past, as
// TagLib reads them; an MP4 or ASF file must begin with its own marker,
// as its offsets count from the file's first byte. `end` is where the file
// ends before an ID3v1 tag. `apeTagAtStart` is the APEv2 tag that begins
// the file, if any, which an APE-tagged container without one at its end
// is read by.
ContainerTag containerTag(std::uint64_t start, std::uint64_t end, std::uint64_t fileSize, const ReadAt& readAt,
                          const std::optional<NativeTag>& apeTagAtStart);

}  // namespace kestro
