// The iTunes-style items of an MP4/M4A file: moov/udta/meta/ilst, each item
// an atom holding "data" atoms; a freeform item ("----") is named by its
// "mean" and "name" atoms before them.
#pragma once

#include <optional>

#include "tags/native_tag.h"

namespace kestro {

// Whether the file starts as an MP4 file does (an "ftyp" atom).
bool looksLikeMp4(const std::string& head);

// The items of the file's ilst atom, or nothing when it has none. Only atom
// headers are read on the way, and only the bodies of the items mapped.
std::optional<NativeTag> mp4Tag(std::uint64_t fileSize, const ReadAt& readAt);

}  // namespace kestro
