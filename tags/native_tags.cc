/*
 * Picks the tag reader for a stream from its first bytes. containerTag asks containerAt for the
 * kind and hands the matching reader the offsets it needs, so the result tells both whether this
 * is a known container and whether a tag was found in it.
 */
#include "tags/native_tags.h"

#include "tags/ape.h"
#include "tags/asf.h"
#include "tags/mp4.h"
#include "tags/xiph.h"

namespace kestro {

ContainerKind containerAt(std::uint64_t start, const ReadAt& readAt) {
  const std::string magic = readAt(start, 16);
  // A read cut short by the end of the file compares unequal here, so it matches no longer prefix.
  auto startsWith = [&](const char* prefix) { return magic.compare(0, std::string(prefix).size(), prefix) == 0; };
  if (startsWith("fLaC")) return ContainerKind::kFlac;
  if (startsWith("OggS")) return ContainerKind::kOgg;
  if (start == 0 && looksLikeAsf(magic)) return ContainerKind::kAsf;
  if (start == 0 && looksLikeMp4(magic)) return ContainerKind::kMp4;
  for (const char* apeContainer : {"MAC ", "wvpk", "MPCK", "MP+", "tBaK", "OFR "}) {
    if (startsWith(apeContainer)) return ContainerKind::kApeTagged;
  }
  return ContainerKind::kNone;
}

ContainerTag containerTag(std::uint64_t start, std::uint64_t end, std::uint64_t fileSize, const ReadAt& readAt,
                          const std::optional<NativeTag>& apeTagAtStart) {
  switch (containerAt(start, readAt)) {
    case ContainerKind::kFlac:
      return {true, flacTag(start, fileSize, readAt)};
    case ContainerKind::kOgg:
      return {true, oggTag(start, fileSize, readAt)};
    case ContainerKind::kAsf:
      return {true, asfTag(fileSize, readAt)};
    case ContainerKind::kMp4:
      return {true, mp4Tag(fileSize, readAt)};
    case ContainerKind::kApeTagged: {
      auto tag = apeTag(end, readAt);
      return {true, tag ? std::move(tag) : apeTagAtStart};
    }
    case ContainerKind::kNone:
      break;
  }
  // The container flag stays false, which lets readTags go on to try APE and RIFF INFO tags; a
  // container without a tag keeps it true and gets ID3 alone.
  return {};
}

}  // namespace kestro
