// Writes the tags of containers other than ID3 byte by byte, inside minimal
// files of their format, for test fixtures and fuzzing seeds: Vorbis comments
// in FLAC and Ogg (Vorbis, Opus) files, MP4 ilst items, APEv2 tags and a WAV
// file's LIST/INFO chunk. Independent of the tag reader under test.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/id3_writer.h"

namespace kestro::testing {

// A Vorbis comment block: vendor, then each field as given ("KEY=value").
Bytes vorbisComment(const std::vector<std::string>& fields);

// "fLaC", a STREAMINFO block, the VORBIS_COMMENT block (when `comment` is
// not empty) after a PADDING block, and a few bytes standing for audio.
Bytes flacFile(const Bytes& comment);

// A FLAC metadata block after STREAMINFO: its type (1 PADDING, 2 APPLICATION,
// 3 SEEKTABLE, 4 VORBIS_COMMENT, 6 PICTURE) and body. `declaredLength` is the
// length its header states when that is not the body's, as a writer that
// miscounts leaves it.
struct FlacBlock {
  int type;
  Bytes body;
  std::optional<std::size_t> declaredLength = std::nullopt;
};
// "fLaC", a STREAMINFO block, the blocks (the last one flagged as the last)
// and a few bytes standing for audio.
Bytes flacStream(const std::vector<FlacBlock>& blocks);
// A PICTURE block's body: a front cover of the MIME type, 16 by 16 pixels.
Bytes flacPicture(const std::string& mime, const Bytes& data);

enum class OggCodec { kVorbis, kOpus, kSpeex, kFlac };
// An Ogg stream of the codec: identification, comment (and for Vorbis the
// setup) packets, each page with its checksum. A comment larger than a page
// spans pages.
Bytes oggFile(OggCodec codec, const Bytes& comment);

// One MP4 item: its four-byte name (Latin-1, so "\xA9nam") and "data" atoms,
// each a type (1 UTF-8, 0 or 21 for numbers) and payload. A freeform item
// ("----") has its "mean" and "name" atoms written before them.
struct Mp4Item {
  std::string name;
  std::vector<std::pair<int, Bytes>> values;
  std::string mean = {};
  std::string freeformName = {};
};
Mp4Item mp4Text(const std::string& name, const std::vector<std::string>& values);
Mp4Item mp4Freeform(const std::string& mean, const std::string& name, const std::vector<std::string>& values);
// ftyp, moov/udta/meta(hdlr, ilst) with the items, then mdat.
Bytes mp4File(const std::vector<Mp4Item>& items);

// An APEv2 tag with header and footer. Each item: key, value (values
// separated by zero bytes), and its flags (0: UTF-8 text, 2: binary).
struct ApeItem {
  std::string key;
  std::string value;
  std::uint32_t flags = 0;
};
Bytes apeTag(const std::vector<ApeItem>& items);
// An APEv2 tag with a header and no footer, as it may begin a file.
Bytes apeTagWithoutFooter(const std::vector<ApeItem>& items);

// A WAV file with a fmt chunk, a LIST/INFO chunk of the given subchunks
// (id and bytes as stored), and a data chunk.
Bytes waveInfoFile(const std::vector<std::pair<std::string, std::string>>& info);

// An ASF (WMA) header object with a content description (title and author,
// each written with its terminator, so "" is two zero bytes, and nothing at
// all, not even the terminator, for none) and an extended content
// description of the given items, then a data object.
struct AsfItem {
  std::string name;
  int type;     // 0 text (given in ASCII, written UTF-16LE), 3 a DWORD, 5 a WORD
  std::string value;
};
Bytes asfFile(const std::optional<std::string>& title, const std::optional<std::string>& author,
              const std::vector<AsfItem>& items);
// The same with a header extension object, after the file and stream
// properties and before the two descriptions (where Windows Media writers
// put it), holding a metadata object and a metadata library object of the
// given records.
Bytes asfFile(const std::optional<std::string>& title, const std::optional<std::string>& author,
              const std::vector<AsfItem>& items, const std::vector<AsfItem>& metadata,
              const std::vector<AsfItem>& metadataLibrary);

}  // namespace kestro::testing
