// testing/: writers of tagged files and hostile ones, for tests, demo, benchmarks and fuzzers.
//
// Writes ID3 tags byte by byte, for test fixtures, the demo library and the
// benchmarks: independent of the tag reader under test, so a fixture shows
// what a real tagger would have written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro::testing {

using Bytes = std::vector<std::uint8_t>;

enum class TextEncoding : std::uint8_t { kLatin1 = 0, kUtf16 = 1, kUtf16BigEndian = 2, kUtf8 = 3 };

// An ID3v2.2, v2.3 or v2.4 tag. Texts are given in UTF-8 and written in the
// frame's encoding (Latin-1 keeps only code points below 256). Frame ids are
// written as given, so an ID3v2.2 tag takes three-letter ids.
class Id3v2Writer {
 public:
  explicit Id3v2Writer(int majorVersion) : majorVersion_(majorVersion) {}

  Id3v2Writer& text(const std::string& frameId, const std::string& utf8,
                    TextEncoding encoding = TextEncoding::kLatin1);
  // A text frame of several values, separated by a zero character as
  // ID3v2.4 has them; in UTF-16 each value carries its own byte-order mark.
  Id3v2Writer& texts(const std::string& frameId, const std::vector<std::string>& utf8Values,
                     TextEncoding encoding = TextEncoding::kLatin1);
  // A user text frame (TXXX, or TXX in an ID3v2.2 tag): its description,
  // then its values, separated as texts() separates them.
  Id3v2Writer& userText(const std::string& description, const std::vector<std::string>& utf8Values,
                        TextEncoding encoding = TextEncoding::kLatin1);
  // A text frame stored zlib-compressed (v2.3 layout).
  Id3v2Writer& compressedText(const std::string& frameId, const std::string& utf8);
  // Any frame, its body given whole; `sizeOverride` writes a size that need
  // not match the body.
  Id3v2Writer& raw(const std::string& frameId, const Bytes& body, std::uint16_t flags = 0,
                   long long sizeOverride = -1);
  // Zero bytes after the frames, as taggers leave room for later edits.
  Id3v2Writer& padding(std::size_t bytes);
  // Frames added after this get plain 32-bit sizes even in ID3v2.4, as
  // iTunes writes them.
  Id3v2Writer& plainFrameSizes();
  // An extended header, given whole (its own size field included).
  Id3v2Writer& extendedHeader(const Bytes& header);
  // A footer ("3DI"), as a tag appended at the end of a file carries.
  Id3v2Writer& footer();

  Bytes bytes() const;

 private:
  Bytes encodeText(const std::string& utf8, TextEncoding encoding) const;
  Bytes encodeTexts(const std::vector<std::string>& utf8Values, TextEncoding encoding) const;
  int majorVersion_;
  Bytes frames_;
  Bytes extendedHeader_;
  std::size_t padding_ = 0;
  bool plainFrameSizes_ = false;
  bool footer_ = false;
};

struct Id3v1Fields {
  std::string title, artist, album, year, comment;
  int genre = 255;
};

// The 128-byte ID3v1 tag; fields longer than their slot are cut.
Bytes id3v1(const Id3v1Fields& fields);

// Containers that carry an ID3v2 tag in a chunk of their own, with a few
// other chunks around it (one of odd length, so its pad byte is exercised).
Bytes waveFile(const Bytes& tag, const std::string& chunkId = "ID3 ");
Bytes aiffFile(const Bytes& tag, const std::string& form = "AIFF");
// A DSF file whose header points at `tag`, stored after the audio.
Bytes dsfFile(const Bytes& tag);

// A few MPEG-1 Layer III frames of silence, so files look like audio.
Bytes mpegAudio(int frames = 4);

// Appends `value` in `bytes` big-endian bytes, or as a 28-bit sync-safe
// integer (seven bits a byte), as ID3v2 sizes are written.
void putBigEndian(Bytes& out, std::uint64_t value, int bytes);
void putSyncSafe(Bytes& out, std::uint64_t value);

// Writes `bytes` to `path`, creating folders on the way. Returns false on
// failure.
bool writeFile(const std::string& path, const Bytes& bytes);

Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace kestro::testing
