// Fuzzes tag reading: the input is a whole file's bytes, read as the
// catalogue reads a file (its tag regions, then TagLib), with ID3 alone and
// with every format.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/tag_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // ID3 alone, and every format (--all-formats).
  for (const kestro::TagFormats formats : {kestro::TagFormats::kId3, kestro::TagFormats::kAll}) {
    const kestro::FileTags tags = kestro::readFileTagsFromBytes(bytes, formats);
    // The tags must survive the trip to and from a reader process.
    const kestro::FileTags again = kestro::decodeFileTags(kestro::encodeFileTags(tags));
    if (again.title != tags.title || again.album != tags.album || again.artist != tags.artist ||
        again.genre != tags.genre) {
      __builtin_trap();
    }
  }
  kestro::decodeFileTags(bytes);
  return 0;
}
