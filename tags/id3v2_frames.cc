#include "tags/id3v2_frames.h"

#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace kestro {
namespace {

using TagLib::ByteVector;

constexpr unsigned kTagHeaderSize = 10;

// TagLib decodes a frame's body (data length indicator, zlib) only for the
// frame classes it knows; this one keeps the decoded bytes as they are.
class FrameBody : public TagLib::ID3v2::Frame {
 public:
  // TagLib's frame header is visible only to frames; its size rule (sync-safe
  // or, for iTunes' ID3v2.4 tags, plain) is the one every pass must follow.
  using Header = TagLib::ID3v2::Frame::Header;

  FrameBody(const ByteVector& frame, Header* header) : Frame(header), body_(fieldData(frame)) {}
  const ByteVector& body() const { return body_; }
  TagLib::String toString() const override { return {}; }

 protected:
  void parseFields(const ByteVector&) override {}
  ByteVector renderFields() const override { return body_; }

 private:
  ByteVector body_;
};

using FrameHeader = FrameBody::Header;

bool isFrameId(const ByteVector& id, unsigned length) {
  if (id.size() != length) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The ID3v2.3 name of a frame, or empty for one that is not well formed.
// iTunes writes ID3v2.2 ids, padded with a zero byte, into ID3v2.3 tags.
std::string frameName(const ByteVector& id, unsigned version) {
  static const std::map<std::string, std::string> kLaterNames = {
      {"TT2", "TIT2"}, {"TAL", "TALB"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
      {"TP3", "TPE3"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TT1", "TIT1"},
      {"TYE", "TYER"}, {"TDA", "TDAT"}, {"TXX", "TXXX"}};
  ByteVector name = id;
  if (version == 3 && id.size() == 4 && id[3] == '\0') name = id.mid(0, 3);
  if (isFrameId(name, 4)) return std::string(name.data(), name.size());
  if (!isFrameId(name, 3)) return {};
  const auto later = kLaterNames.find(std::string(name.data(), name.size()));
  return later != kLaterNames.end() ? later->second : std::string(name.data(), name.size());
}

// An extended header is stepped over whole: its size counts itself in
// ID3v2.4 and not in ID3v2.3. TagLib 1.13 takes the ID3v2.4 rule for both and
// shortens the frame area by the header twice, losing the last frame.
std::uint64_t extendedHeaderSize(const ByteVector& area, unsigned version) {
  if (version == 3) return std::uint64_t{area.toUInt(0U, true)} + 4;
  TagLib::ID3v2::ExtendedHeader header;
  header.setData(area);
  return header.size();
}

}  // namespace

namespace {

}  // namespace

void forEachId3v2Frame(const std::string& tag, const std::vector<std::string>& wantedIds,
                       const std::function<bool(const std::string& id)>& wants,
                       const std::function<bool(const std::string& id, std::string body)>& take) {
  if (tag.size() < kTagHeaderSize) return;
  const ByteVector bytes(tag.data(), static_cast<unsigned>(tag.size()));
  const TagLib::ID3v2::Header tagHeader(bytes.mid(0, kTagHeaderSize));
  const unsigned version = tagHeader.majorVersion();
  if (version < 2 || version > 4) return;
  ByteVector area = bytes.mid(kTagHeaderSize, tagHeader.tagSize());
  if (tagHeader.unsynchronisation() && version <= 3) area = TagLib::ID3v2::SynchData::decode(area);

  unsigned position = 0;
  // In ID3v2.2 this flag means a compressed tag, for which no scheme was
  // ever defined; its frames are read as they stand.
  // Some taggers set the flag and write no extended header: the frames
  // start right after the tag's header, and the "size" read there is a
  // frame id. Such a header, or one larger than the tag, is taken for none,
  // as other readers do, rather than losing every frame.
  if (tagHeader.extendedHeader() && version >= 3 && area.size() >= 4 &&
      !isFrameId(area.mid(0, 4), 4)) {
    const std::uint64_t size = extendedHeaderSize(area, version);
    if (size <= area.size()) position = static_cast<unsigned>(size);
  }
  const unsigned headerSize = FrameHeader::size(version);
  const unsigned idLength = version == 2 ? 3 : 4;
  auto landsWell = [&](unsigned at) {
    return at == area.size() || area[at] == '\0' || isFrameId(area.mid(at, idLength), idLength);
  };

  while (position + headerSize <= area.size() && area[position] != '\0') {
    auto header = std::make_unique<FrameHeader>(area.mid(position), version);
    const unsigned size = header->frameSize();
    if (size > area.size() - position - headerSize) break;
    const unsigned end = position + headerSize + size;
    const std::string name = frameName(header->frameID(), version);
    const bool readable = !name.empty() && size > (header->dataLengthIndicator() ? 4U : 0U) &&
                          !header->encryption();
    if (!readable && !landsWell(end)) break;
    if (readable && std::find(wantedIds.begin(), wantedIds.end(), name) != wantedIds.end() && wants(name)) {
      ByteVector frame = area.mid(position, headerSize + size);
      if (version == 4 && (tagHeader.unsynchronisation() || header->unsynchronisation())) {
        frame = frame.mid(0, headerSize) + TagLib::ID3v2::SynchData::decode(frame.mid(headerSize));
      }
      const FrameBody body(frame, header.release());
      if (!take(name, std::string(body.body().data(), body.body().size()))) return;
    }
    position = end;
  }
}

std::map<std::string, std::string> id3v2FrameBodies(const std::string& tag,
                                                     const std::vector<std::string>& wantedIds) {
  std::map<std::string, std::string> bodies;
  std::size_t left = wantedIds.size();
  // Only the first frame of each id is decoded: a tag of a thousand
  // compressed titles costs one.
  forEachId3v2Frame(
      tag, wantedIds, [&](const std::string& name) { return bodies.count(name) == 0; },
      [&](const std::string& name, std::string body) {
        if (bodies.emplace(name, std::move(body)).second) --left;
        return left > 0;
      });
  return bodies;
}


}  // namespace kestro
