// The LIST/INFO chunk of a WAV file: INAM (title), IPRD (album), IART
// (artist), IGNR (genre), each text up to its first zero byte.
#pragma once

#include <optional>

#include "tags/native_tag.h"

namespace kestro {

// The INFO list of a RIFF/WAVE file, or nothing when it has none. Only the
// chunk headers on the way are read. Texts are UTF-8 when they decode as
// such, else Latin-1.
std::optional<NativeTag> riffInfoTag(const std::string& head, std::uint64_t fileSize, const ReadAt& readAt);

}  // namespace kestro
