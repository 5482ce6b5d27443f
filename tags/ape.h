// An APEv2 (or APEv1) tag at the end of a file, found by its 32-byte footer
// ("APETAGEX"): the tag of Monkey's Audio, WavPack, Musepack, TAK and
// OptimFROG files, and found appended to others. APEv2 also allows the tag
// at the start of a file, found by its header, which the tag then has.
#pragma once

#include <optional>

#include "tags/native_tag.h"

namespace kestro {

// The tag that ends at `end` (the file's end, or the start of its ID3v1
// tag), or nothing when there is none. Keys compare in any letter case;
// a text item's value is its first zero-separated part.
std::optional<NativeTag> apeTag(std::uint64_t end, const ReadAt& readAt);

struct ApeTagAtStart {
  NativeTag tag;
  std::uint64_t end = 0;  // where the stream after it begins
};

// The tag that begins the file with its header, or nothing.
std::optional<ApeTagAtStart> apeTagAtStart(std::uint64_t fileSize, const ReadAt& readAt);

}  // namespace kestro
