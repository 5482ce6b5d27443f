// The tags of an ASF (WMA) file: the header object's content description
// (Title, Author) and extended content description (WM/AlbumTitle, ...),
// and the metadata and metadata library objects inside its header
// extension, where writers put values that do not fit the extended
// description (longer than 64 KiB, or tied to a stream or a language).
#pragma once

#include <optional>

#include "tags/native_tag.h"

namespace kestro {

bool looksLikeAsf(const std::string& head);

// The file's tags, or nothing when its header holds none of these objects.
// A name's values come in the order of the objects that hold them, as
// TagLib collects them. Only the header object's child headers, those of
// its extension and the bodies of these objects are read.
// The content description always holds all its five texts, and writers
// leave those they have none of empty (TagLib with a terminator, mutagen
// without), so an empty one there is no text; an empty extended value is
// an empty value.
std::optional<NativeTag> asfTag(std::uint64_t fileSize, const ReadAt& readAt);

}  // namespace kestro
