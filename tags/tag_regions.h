// Where a file keeps its ID3 tags. Only these regions are ever read, never
// the audio, so a huge file costs no more than its tags and a file that is
// not audio at all is not walked looking for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestro {

struct TagRegions {
  std::string id3v2;  // a whole ID3v2 tag, header first; empty when none
  std::string id3v1;  // the 128-byte ID3v1 tag; empty when none
};

// Reads up to `length` bytes at `offset`; fewer at the end of the file.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t length)>;

// The ID3v2 tag is looked for, in this order: at the start of the file; in
// the "ID3 " or "id3 " chunk of a WAV (RIFF) file or the "ID3 " chunk of an
// AIFF or AIFF-C (FORM) file; where a DSF file's header points; appended at
// the end and found by its footer (before an ID3v1 tag, if there is one).
// The first found is the one read. The ID3v1 tag is the last 128 bytes when
// they start with "TAG", do not overlap an ID3v2 tag at the start and do
// not end with an APEv2 footer.
TagRegions findTagRegions(std::uint64_t fileSize, const ReadAt& readAt);

}  // namespace kestro
