/*
 * Chooses the tag parser for a file by the signature at the start of its stream, and answers with
 * `container` false when none matches.
 */
#include "catalogue/native_tags.h"

#include "catalogue/ape_tag.h"
#include "catalogue/asf_tags.h"
#include "catalogue/mp4_tags.h"
#include "catalogue/xiph_tags.h"

namespace kestro {

ContainerTag containerTag(std::uint64_t start, std::uint64_t end, std::uint64_t fileSize,
                                      const ReadAt& readAt) {
  const std::string magic = readAt(start, 8);
  // Bytes shorter than the prefix compare unequal, so a very short file matches nothing.
  auto startsWith = [&](const char* prefix) { return magic.compare(0, std::string(prefix).size(), prefix) == 0; };
  if (startsWith("fLaC")) return {true, flacTag(start, fileSize, readAt)};
  // This parser and the next two are not told where the stream starts, so they are tried only at
  // offset 0.
  if (start == 0 && startsWith("OggS")) return {true, oggTag(fileSize, readAt)};
  if (start == 0 && looksLikeAsf(readAt(0, 16))) return {true, asfTag(fileSize, readAt)};
  if (start == 0 && looksLikeMp4(magic)) return {true, mp4Tag(fileSize, readAt)};
  for (const char* apeContainer : {"MAC ", "wvpk", "MPCK", "MP+", "tBaK", "OFR "}) {
    if (startsWith(apeContainer)) return {true, apeTag(end, readAt)};
  }
  return {};
}

}  // namespace kestro
