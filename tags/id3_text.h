// The values of an ID3v2 text frame, decoded the way tolerant readers do, so
// that a tag written by a careless tagger still reads as its author meant.
#pragma once

#include <string>
#include <vector>

namespace kestro {

// `fields` is a text frame's body: an encoding byte (0 Latin-1, 1 UTF-16
// with a byte-order mark, 2 UTF-16 big-endian, 3 UTF-8), then the values,
// each ended by a zero character. Returns the values in UTF-8, the last one
// without its terminator and trailing terminators dropped; an empty body
// yields no value, a body of only an encoding byte one empty value.
//
// UTF-16 without a byte-order mark is read little-endian unless its zero
// bytes stand first; a mark anywhere before a value is honoured. Bytes that
// are not valid in their encoding become U+FFFD, one per invalid sequence.
std::vector<std::string> textFrameValues(const std::string& fields);

// UTF-16 `bytes` in UTF-8: in the byte order given, or, when `markAllowed`,
// by a leading byte-order mark (dropped) or else by the guess above. An odd
// last byte and a lone surrogate each become U+FFFD.
std::string utf16ToUtf8(std::string bytes, bool bigEndian, bool markAllowed);

}  // namespace kestro
