// Which tag of its own a file carries, by what its first bytes say it is
// (not by its name): FLAC and Ogg files carry Vorbis comments, MP4 files
// ilst items, WMA files an ASF header, and Monkey's Audio, WavPack,
// Musepack, TAK and OptimFROG files an APEv2 tag at their end.
#pragma once

#include <optional>

#include "catalogue/native_tag.h"

namespace kestro {

struct ContainerTag {
  bool container = false;        // the file is one of these containers
  std::optional<NativeTag> tag;  // its own tag, when it has one
};

// `start` is where the stream begins (after an ID3v2 tag that some writers
// put first); `end` where the file ends before an ID3v1 tag.
ContainerTag containerTag(std::uint64_t start, std::uint64_t end, std::uint64_t fileSize,
                                      const ReadAt& readAt);

}  // namespace kestro
