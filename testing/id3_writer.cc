/*
 * Serialises ID3v2 and ID3v1 tags and the small audio files that carry them. Id3v2Writer collects
 * encoded frames as its methods are called, each text method ending in raw(), and bytes() puts the
 * header, extended header, frames, padding and footer together. plainFrameSizes() changes how
 * later frames are encoded, so it must come before the frames it is meant for; padding, footer and
 * extended header are read only in bytes() and may be set at any point. The file builders place a
 * finished tag in RIFF, AIFF or DSF chunks beside filler audio.
 */
#include "testing/id3_writer.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace kestro::testing {

// Appends the low `bytes` bytes of the value, highest first, and drops anything above them: 257 in
// four bytes is 00 00 01 01. `bytes` may be at most 8, the width of the value.
void putBigEndian(Bytes& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Four bytes of seven bits each, so the top bit is always clear and no 0xFF can pass for an audio
// sync. 300 is 2 * 128 + 44 and comes out as 00 00 02 2C. Bits from the 29th up are lost, which
// caps a size at 268,435,455.
void putSyncSafe(Bytes& out, std::uint64_t value) {
  for (int shift = 21; shift >= 0; shift -= 7) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0x7F));
  }
}

namespace {

std::u32string decodeUtf8(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes follow, and the shift below keeps its payload bits. E2 82
    // AC has two to follow: 0x02, then 0x82, then 0x20AC. A stray continuation byte falls in the
    // last case and stands for itself.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    ++i;
    // Stops at the end of the text too, so a sequence cut short gives the bits gathered so far.
    for (; extra > 0 && i < text.size(); --extra, ++i) {
      c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    out.push_back(c);
  }
  return out;
}

void putUtf16(Bytes& out, char32_t c, bool bigEndian) {
  auto unit = [&](std::uint16_t u) {
    if (bigEndian) {
      out.push_back(static_cast<std::uint8_t>(u >> 8));
      out.push_back(static_cast<std::uint8_t>(u));
    } else {
      out.push_back(static_cast<std::uint8_t>(u));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
  };
  // Code points past 0xFFFF take a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which splits
  // into 0xD83D and 0xDE00.
  if (c >= 0x10000) {
    c -= 0x10000;
    unit(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
    unit(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    unit(static_cast<std::uint16_t>(c));
  }
}

}  // namespace

// The result starts with the encoding byte and has no terminator; encodeTexts relies on both.
Bytes Id3v2Writer::encodeText(const std::string& utf8, TextEncoding encoding) const {
  Bytes body;
  // Enough for the widest case: no UTF-8 byte turns into more than two bytes of UTF-16, and the 3
  // covers the encoding byte and the byte order mark.
  body.reserve(utf8.size() * 2 + 3);
  body.push_back(static_cast<std::uint8_t>(encoding));
  switch (encoding) {
    case TextEncoding::kLatin1:
      // Latin-1 ends at 255, so a character beyond it becomes '?'.
      for (char32_t c : decodeUtf8(utf8)) body.push_back(static_cast<std::uint8_t>(c < 256 ? c : '?'));
      break;
    case TextEncoding::kUtf16:
      body.push_back(0xFF);
      body.push_back(0xFE);
      for (char32_t c : decodeUtf8(utf8)) putUtf16(body, c, false);
      break;
    case TextEncoding::kUtf16BigEndian:
      for (char32_t c : decodeUtf8(utf8)) putUtf16(body, c, true);
      break;
    case TextEncoding::kUtf8:
      // Copied without decoding, so malformed UTF-8 reaches the frame as given.
      for (char c : utf8) body.push_back(static_cast<std::uint8_t>(c));
      break;
  }
  return body;
}

Id3v2Writer& Id3v2Writer::text(const std::string& frameId, const std::string& utf8,
                               TextEncoding encoding) {
  return raw(frameId, encodeText(utf8, encoding));
}

Bytes Id3v2Writer::encodeTexts(const std::vector<std::string>& utf8Values,
                               TextEncoding encoding) const {
  const bool wide = encoding == TextEncoding::kUtf16 || encoding == TextEncoding::kUtf16BigEndian;
  Bytes body{static_cast<std::uint8_t>(encoding)};
  for (std::size_t i = 0; i < utf8Values.size(); ++i) {
    // The separator is one zero code unit, two bytes in UTF-16, and stands between values only,
    // not after the last.
    if (i > 0) body.insert(body.end(), wide ? 2 : 1, 0);
    const Bytes value = encodeText(utf8Values[i], encoding);
    // Skips the value's own encoding byte, as the body has one already. In kUtf16 each value keeps
    // its own byte order mark.
    body.insert(body.end(), value.begin() + 1, value.end());
  }
  return body;
}

Id3v2Writer& Id3v2Writer::texts(const std::string& frameId,
                                const std::vector<std::string>& utf8Values, TextEncoding encoding) {
  return raw(frameId, encodeTexts(utf8Values, encoding));
}

Id3v2Writer& Id3v2Writer::userText(const std::string& description,
                                   const std::vector<std::string>& utf8Values,
                                   TextEncoding encoding) {
  // A user text frame stores its description as the first of its strings, so it can go through
  // encodeTexts with the values.
  std::vector<std::string> parts{description};
  parts.insert(parts.end(), utf8Values.begin(), utf8Values.end());
  return raw(majorVersion_ == 2 ? "TXX" : "TXXX", encodeTexts(parts, encoding));
}

Id3v2Writer& Id3v2Writer::compressedText(const std::string& frameId, const std::string& utf8) {
  const Bytes plain = encodeText(utf8, TextEncoding::kLatin1);
  uLongf packedSize = compressBound(static_cast<uLong>(plain.size()));
  // Room for the worst case. compress() then sets packedSize to the length it really used, and the
  // buffer is cut to that.
  Bytes packed(packedSize);
  compress(packed.data(), &packedSize, plain.data(), static_cast<uLong>(plain.size()));
  packed.resize(packedSize);
  Bytes body;
  putBigEndian(body, plain.size(), 4);  // the size once inflated
  body.insert(body.end(), packed.begin(), packed.end());
  return raw(frameId, body, 0x0080);
}

// Every frame passes through here. The id is written as given, so its length must suit the
// version: three characters in 2.2, four after that. A negative sizeOverride means the body's true
// size, while 0 or more is stated as it is, even when wrong.
Id3v2Writer& Id3v2Writer::raw(const std::string& frameId, const Bytes& body, std::uint16_t flags,
                              long long sizeOverride) {
  frames_.insert(frames_.end(), frameId.begin(), frameId.end());
  const std::uint64_t size = sizeOverride >= 0 ? static_cast<std::uint64_t>(sizeOverride) : body.size();
  if (majorVersion_ == 2) {
    putBigEndian(frames_, size, 3);
  } else if (majorVersion_ >= 4 && !plainFrameSizes_) {
    putSyncSafe(frames_, size);
  } else {
    putBigEndian(frames_, size, 4);
  }
  if (majorVersion_ > 2) putBigEndian(frames_, flags, 2);
  frames_.insert(frames_.end(), body.begin(), body.end());
  return *this;
}

Id3v2Writer& Id3v2Writer::padding(std::size_t bytes) {
  padding_ += bytes;
  return *this;
}

Id3v2Writer& Id3v2Writer::plainFrameSizes() {
  plainFrameSizes_ = true;
  return *this;
}

Id3v2Writer& Id3v2Writer::extendedHeader(const Bytes& header) {
  extendedHeader_ = header;
  return *this;
}

Id3v2Writer& Id3v2Writer::footer() {
  footer_ = true;
  return *this;
}

Bytes Id3v2Writer::bytes() const {
  // 0x40 announces an extended header and 0x10 a footer; an empty extended header counts as none.
  const std::uint8_t flags = (extendedHeader_.empty() ? 0 : 0x40) | (footer_ ? 0x10 : 0);
  Bytes tag{'I', 'D', '3', static_cast<std::uint8_t>(majorVersion_), 0, flags};
  // The size leaves out the ten-byte header and, when there is one, the footer.
  putSyncSafe(tag, extendedHeader_.size() + frames_.size() + padding_);
  // Version, flags and size, which the footer repeats after "3DI". They must be copied now, while
  // the tag holds nothing but its header.
  const Bytes header(tag.begin() + 3, tag.end());
  tag.insert(tag.end(), extendedHeader_.begin(), extendedHeader_.end());
  tag.insert(tag.end(), frames_.begin(), frames_.end());
  tag.insert(tag.end(), padding_, 0);
  if (footer_) {
    tag.push_back('3');
    tag.push_back('D');
    tag.push_back('I');
    tag.insert(tag.end(), header.begin(), header.end());
  }
  return tag;
}

namespace {

void putLittleEndian(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes chunk(const std::string& id, const Bytes& data, bool bigEndianSize) {
  Bytes out(id.begin(), id.end());
  if (bigEndianSize) {
    putBigEndian(out, data.size(), 4);
  } else {
    putLittleEndian(out, data.size(), 4);
  }
  out.insert(out.end(), data.begin(), data.end());
  // Chunks start at even offsets. The pad byte is not counted in the size: three bytes of data
  // state 3 but take up 12 with the header.
  if (data.size() % 2 != 0) out.push_back(0);
  return out;
}

Bytes container(const std::string& kind, const std::string& form, const Bytes& chunks, bool bigEndian) {
  Bytes out(kind.begin(), kind.end());
  // Counts the form type and the chunks, but not the eight bytes of kind and size themselves.
  const std::uint64_t size = form.size() + chunks.size();
  if (bigEndian) {
    putBigEndian(out, size, 4);
  } else {
    putLittleEndian(out, size, 4);
  }
  out.insert(out.end(), form.begin(), form.end());
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

}  // namespace

Bytes waveFile(const Bytes& tag, const std::string& chunkId) {
  const Bytes format(16, 1);
  // An odd-sized chunk ahead of the tag, so a reader that forgets the pad byte goes astray before
  // it gets there.
  const Bytes odd(3, 'x');
  const Bytes samples(400, 0);
  return container("RIFF", "WAVE",
                   concat({chunk("fmt ", format, false), chunk("LIST", odd, false),
                           chunk("data", samples, false), chunk(chunkId, tag, false)}),
                   false);
}

Bytes aiffFile(const Bytes& tag, const std::string& form) {
  const Bytes common(18, 1);
  const Bytes odd(5, 'x');
  const Bytes samples(400, 0);
  return container("FORM", form,
                   concat({chunk("COMM", common, true), chunk("NAME", odd, true),
                           chunk("SSND", samples, true), chunk("ID3 ", tag, true)}),
                   true);
}

Bytes dsfFile(const Bytes& tag) {
  // The DSD, fmt and data chunks, 492 bytes in all, and so the offset of the tag, which the
  // header's third number points to. With a tag of 100 bytes the file size stated is 592.
  const std::uint64_t audioEnd = 28 + 52 + 12 + 400;
  Bytes out{'D', 'S', 'D', ' '};
  putLittleEndian(out, 28, 8);
  putLittleEndian(out, audioEnd + tag.size(), 8);
  putLittleEndian(out, audioEnd, 8);
  out.insert(out.end(), {'f', 'm', 't', ' '});
  putLittleEndian(out, 52, 8);
  // DSF chunk sizes include the chunk's own 12 bytes of id and size, so the filler is 52 - 12.
  out.insert(out.end(), 52 - 12, 1);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  putLittleEndian(out, 12 + 400, 8);
  out.insert(out.end(), 400, 0);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

// The result is always 128 bytes. Short text is filled up with zeros, long text is cut at the
// field's width, and text that fills its field has no terminator.
Bytes id3v1(const Id3v1Fields& fields) {
  Bytes tag{'T', 'A', 'G'};
  auto field = [&](const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      tag.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
  };
  field(fields.title, 30);
  field(fields.artist, 30);
  field(fields.album, 30);
  field(fields.year, 4);
  field(fields.comment, 30);
  tag.push_back(static_cast<std::uint8_t>(fields.genre));
  return tag;
}

Bytes mpegAudio(int frames) {
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
  Bytes audio;
  for (int i = 0; i < frames; ++i) {
    audio.insert(audio.end(), {0xFF, 0xFB, 0x90, 0x64});
    // Zeros up to the length the header implies, so that the next sync word falls where a reader
    // expects it: 144 * 128000 / 44100 is 417.9, cut to 417.
    audio.insert(audio.end(), 417 - 4, 0);
  }
  return audio;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
  // An error here needs no handling of its own: if the directory is missing, opening the file
  // fails and the result is false.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace kestro::testing
