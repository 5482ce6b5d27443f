// Vorbis comments, the tag of FLAC files and of Ogg streams (Vorbis, Opus,
// Speex, FLAC): "KEY=value" fields, keys in any letter case.
#pragma once

#include <optional>
#include <string>

#include "tags/native_tag.h"

namespace kestro {

// The fields of a Vorbis comment block (vendor string, field count, fields,
// all sizes little-endian). A block cut short keeps the fields before the cut.
NativeTag parseVorbisComment(const std::string& block);

// The Vorbis comment of a FLAC stream whose "fLaC" marker is at `start`:
// only the metadata block headers on the way are read, then the comment,
// by its own lengths even past its block's declared end, up to the file's
// end and kNativeTagReadLimit. When the headers go astray (a block longer
// than its header says), the first kNativeTagReadLimit bytes after the
// marker are searched for a VORBIS_COMMENT block whose comment is whole
// within its declared length. Nothing when the stream has none.
std::optional<NativeTag> flacTag(std::uint64_t start, std::uint64_t fileSize, const ReadAt& readAt);

// The comment packet of the first logical stream of an Ogg file whose
// first page is at `start`: only the pages up to its end are read.
std::optional<NativeTag> oggTag(std::uint64_t start, std::uint64_t fileSize, const ReadAt& readAt);

}  // namespace kestro
