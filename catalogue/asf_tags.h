// The tags of an ASF (WMA) file: the header object's content description
// (Title, Author) and extended content description (WM/AlbumTitle, ...).
#pragma once

#include <optional>

#include "catalogue/native_tag.h"

namespace kestro {

bool looksLikeAsf(const std::string& head);

// The file's tags, or nothing when its header holds neither description.
// Only the header object's child headers and the two descriptions are read.
// The content description always writes all its five texts, so an empty
// one there is no text; an empty extended value is an empty value.
std::optional<NativeTag> asfTag(std::uint64_t fileSize, const ReadAt& readAt);

}  // namespace kestro
