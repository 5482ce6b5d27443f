/*
 * Builds small tagged files in memory: FLAC, Ogg, MP4, APE, ASF and WAV. Each builder assembles
 * the innermost bytes first and wraps them outwards, because every enclosing header states the
 * size of what it holds. Byte order follows the format: Ogg, APE, ASF, WAV and Vorbis comments are
 * little-endian, FLAC block headers and MP4 atoms big-endian. vorbisComment gives a bare comment
 * that flacFile and oggFile put in their own wrapping. The audio is only a few filler bytes,
 * enough for reading tags.
 */
#include "testing/container_writer.h"

#include <algorithm>

namespace kestro::testing {
namespace {

void putLittleEndian(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Ogg's CRC-32 takes the highest bit first, starts at zero and has no final inversion, so a common
// zlib-style CRC gives another result. The page's checksum field must still be zero when this
// runs.
std::uint32_t oggChecksum(const Bytes& page) {
  std::uint32_t crc = 0;
  for (const std::uint8_t byte : page) {
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
  }
  return crc;
}

// Packets laid out on pages of at most 255 segments, the last packet of a
// page allowed to continue on the next.
Bytes oggPages(const std::vector<Bytes>& packets) {
  Bytes lacing, body, out;
  std::uint32_t sequence = 0;
  bool continued = false;
  // Writes the collected segments as one page and empties them for the next. It also clears
  // `continued`, so a caller that breaks off inside a packet has to set it after the call, not
  // before.
  auto flush = [&](bool last) {
    Bytes page = {'O', 'g', 'g', 'S', 0};
    // Bit 1 marks a page that begins inside a packet, 2 the first page of the stream and 4 the
    // last.
    page.push_back(static_cast<std::uint8_t>((continued ? 1 : 0) | (sequence == 0 ? 2 : 0) | (last ? 4 : 0)));
    putLittleEndian(page, 0, 8);
    // The serial number is the same on every page, which makes them one logical stream; oggTag
    // steps over pages with a different one.
    putLittleEndian(page, 0x4B455354, 4);
    putLittleEndian(page, sequence++, 4);
    // Placeholder for the checksum, at offset 22 (5 + 1 + 8 + 4 + 4). It is filled in below, once
    // the sum has been taken over the whole page.
    putLittleEndian(page, 0, 4);
    page.push_back(static_cast<std::uint8_t>(lacing.size()));
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), body.begin(), body.end());
    const std::uint32_t crc = oggChecksum(page);
    for (int i = 0; i < 4; ++i) page[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    out.insert(out.end(), page.begin(), page.end());
    lacing.clear();
    body.clear();
    continued = false;
  };
  for (std::size_t p = 0; p < packets.size(); ++p) {
    const Bytes& packet = packets[p];
    std::size_t at = 0;
    for (;;) {
      // The segment count is a single byte, so a page holds at most 255. Each packet starts on an
      // empty page, so a full one is met only in mid-packet and the next page does continue it.
      if (lacing.size() == 255) {
        flush(false);
        continued = true;
      }
      // A segment below 255 ends the packet, so a length that is a multiple of 255 needs a closing
      // zero: 510 bytes give 255, 255, 0. An empty packet gives a single 0.
      const std::size_t size = std::min<std::size_t>(255, packet.size() - at);
      lacing.push_back(static_cast<std::uint8_t>(size));
      body.insert(body.end(), packet.begin() + static_cast<long>(at), packet.begin() + static_cast<long>(at + size));
      at += size;
      if (size < 255) break;
    }
    // Headers end their pages, as encoders write them.
    if (p + 1 < packets.size()) flush(false);
  }
  flush(true);
  return out;
}

// The stated size includes the atom's own 8 bytes of size and name, so the name must be exactly
// four bytes long.
Bytes atom(const std::string& name, const Bytes& body) {
  Bytes out;
  putBigEndian(out, body.size() + 8, 4);
  putText(out, name);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Gives the 32 bytes that stand at either end of an APEv2 tag. In the flags, the top bit says the
// tag has a header, 0x20000000 that this block is the header, and 0x40000000 that there is no
// footer. `size` counts the items and the footer, but not the header.
Bytes apeHeaderOrFooter(std::size_t size, std::size_t count, bool header, bool hasFooter = true) {
  Bytes out = bytesOf("APETAGEX");
  putLittleEndian(out, 2000, 4);
  putLittleEndian(out, size, 4);
  putLittleEndian(out, count, 4);
  putLittleEndian(out, 0x80000000U | (header ? 0x20000000U : 0) | (hasFooter ? 0 : 0x40000000U), 4);
  putLittleEndian(out, 0, 8);
  return out;
}

// Each byte becomes one UTF-16 unit, so this is right for ASCII but would split a multi-byte UTF-8
// character into several.
Bytes utf16LittleEndian(const std::string& ascii, bool terminated) {
  Bytes out;
  for (const char c : ascii) putLittleEndian(out, static_cast<unsigned char>(c), 2);
  if (terminated) putLittleEndian(out, 0, 2);
  return out;
}

// `guid` must point at 16 bytes. It is copied by count because a GUID may contain zero bytes,
// which would end a C string early. The size covers the 24 bytes of GUID and size field as well as
// the body.
Bytes asfObject(const char* guid, const Bytes& body) {
  Bytes out(guid, guid + 16);
  putLittleEndian(out, body.size() + 24, 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Numeric types take their value as decimal text, and std::stoul throws when it is not a number.
// Type 3 with "7" gives 07 00 00 00, type 5 gives 07 00; other types are written as terminated
// UTF-16.
Bytes asfValue(const AsfItem& item) {
  Bytes value;
  if (item.type == 3) {
    putLittleEndian(value, std::stoul(item.value), 4);
  } else if (item.type == 5) {
    putLittleEndian(value, std::stoul(item.value), 2);
  } else {
    value = utf16LittleEndian(item.value, true);
  }
  return value;
}

// A metadata or metadata library object's records: language or reserved
// word, stream, name length, type, a four-byte value length, name, value.
Bytes asfDescriptionRecords(const std::vector<AsfItem>& records) {
  Bytes out;
  putLittleEndian(out, records.size(), 2);
  for (const AsfItem& record : records) {
    const Bytes name = utf16LittleEndian(record.name, true);
    const Bytes value = asfValue(record);
    putLittleEndian(out, 0, 2);
    putLittleEndian(out, 0, 2);
    putLittleEndian(out, name.size(), 2);
    putLittleEndian(out, static_cast<std::uint64_t>(record.type), 2);
    putLittleEndian(out, value.size(), 4);
    out = concat({out, name, value});
  }
  return out;
}

}  // namespace

// No framing byte follows the fields: only Ogg Vorbis has one, and oggFile adds it there. Fields
// are written as given, even without a "=".
Bytes vorbisComment(const std::vector<std::string>& fields) {
  const std::string vendor = "kestro test writer";
  Bytes out;
  putLittleEndian(out, vendor.size(), 4);
  putText(out, vendor);
  putLittleEndian(out, fields.size(), 4);
  for (const std::string& field : fields) {
    putLittleEndian(out, field.size(), 4);
    putText(out, field);
  }
  return out;
}

Bytes flacFile(const Bytes& comment) {
  // A padding block stands before the comment, so a reader has to step over a block to reach it.
  // An empty `comment` leaves the block out, whereas vorbisComment({}) is not empty, as it holds
  // the vendor string.
  std::vector<FlacBlock> blocks = {{1, Bytes(16, 0)}};
  if (!comment.empty()) blocks.push_back({4, comment});
  return flacStream(blocks);
}

Bytes flacStream(const std::vector<FlacBlock>& blocks) {
  Bytes out = bytesOf("fLaC");
  // STREAMINFO: 44.1 kHz stereo 16-bit, block sizes 4096.
  out.push_back(blocks.empty() ? 0x80 : 0);
  putBigEndian(out, 34, 3);
  const Bytes streamInfo = {0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0x0A, 0xC4, 0x42, 0xF0,
                            0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0,    0,    0,    0,
                            0,    0,    0,    0,    0, 0};
  out.insert(out.end(), streamInfo.begin(), streamInfo.end());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const FlacBlock& block = blocks[i];
    // The top bit marks the last metadata block. With no blocks at all, STREAMINFO carries it
    // instead.
    out.push_back(static_cast<std::uint8_t>(block.type | (i + 1 == blocks.size() ? 0x80 : 0)));
    // A declared length can differ from the body's, which is still written whole. This gives files
    // whose comment runs past its block's stated end, the case flacTag reads by the comment's own
    // lengths.
    putBigEndian(out, block.declaredLength.value_or(block.body.size()), 3);
    out.insert(out.end(), block.body.begin(), block.body.end());
  }
  // The frame begins with the sync code that flacTag expects after the last block; without it,
  // flacTag would take the block lengths for wrong and search the bytes instead.
  const Bytes frame = {0xFF, 0xF8, 0x69, 0x08, 0x00, 0x00, 0x00, 0x00};
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// Gives only the body of a picture block; flacStream adds the block header. Its numbers are
// big-endian, unlike those of a Vorbis comment.
Bytes flacPicture(const std::string& mime, const Bytes& data) {
  Bytes out;
  putBigEndian(out, 3, 4);
  putBigEndian(out, mime.size(), 4);
  putText(out, mime);
  putBigEndian(out, 0, 4);
  for (const std::uint64_t value : {16U, 16U, 24U, 0U}) putBigEndian(out, value, 4);
  putBigEndian(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Each stream is three packets: identification, comment and a filler. What precedes the comment
// depends on the codec and must match what commentOffset looks for: nothing for Speex, a 4-byte
// block header for FLAC, "OpusTags" for Opus, and 7 bytes for Vorbis.
Bytes oggFile(OggCodec codec, const Bytes& comment) {
  if (codec == OggCodec::kSpeex) {
    Bytes head = bytesOf("Speex   1.2.1");
    head.resize(80, 0);
    return oggPages({head, comment, Bytes(10, 0)});
  }
  if (codec == OggCodec::kFlac) {
    // The mapping header, then "fLaC" and STREAMINFO as a FLAC file starts.
    const Bytes flac = flacFile({});
    // The 42 bytes are the "fLaC" marker (4), the block header (4) and STREAMINFO (34). The
    // padding block after them is left behind.
    Bytes head = concat({Bytes{0x7F, 'F', 'L', 'A', 'C', 1, 0, 0, 1}, Bytes(flac.begin(), flac.begin() + 42)});
    Bytes block{0x84};  // VORBIS_COMMENT, the last metadata block
    putBigEndian(block, comment.size(), 3);
    return oggPages({head, concat({block, comment}), Bytes{0xFF, 0xF8, 0x69, 0x08}});
  }
  if (codec == OggCodec::kOpus) {
    Bytes head = bytesOf("OpusHead");
    const Bytes rest = {1, 2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};
    head.insert(head.end(), rest.begin(), rest.end());
    return oggPages({head, concat({bytesOf("OpusTags"), comment}), Bytes{0xFC, 0xFF, 0xFE}});
  }
  Bytes identification = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 2, 0x44, 0xAC, 0, 0};
  putLittleEndian(identification, 0, 4);
  putLittleEndian(identification, 128000, 4);
  putLittleEndian(identification, 0, 4);
  identification.push_back(0xB8);
  identification.push_back(1);
  // The closing 1 is the framing bit that Vorbis requires after its comment.
  Bytes commentPacket = concat({Bytes{3, 'v', 'o', 'r', 'b', 'i', 's'}, comment, Bytes{1}});
  const Bytes setup = {5, 'v', 'o', 'r', 'b', 'i', 's', 0};
  return oggPages({identification, commentPacket, setup});
}

// Type 1 marks UTF-8 text. mp4File writes each value as a "data" atom of its own inside the one
// item.
Mp4Item mp4Text(const std::string& name, const std::vector<std::string>& values) {
  Mp4Item item{name, {}};
  for (const std::string& value : values) item.values.emplace_back(1, bytesOf(value));
  return item;
}

// The name "----" is what makes mp4File write the "mean" and "name" atoms ahead of the values.
Mp4Item mp4Freeform(const std::string& mean, const std::string& name, const std::vector<std::string>& values) {
  Mp4Item item = mp4Text("----", values);
  item.mean = mean;
  item.freeformName = name;
  return item;
}

Bytes mp4File(const std::vector<Mp4Item>& items) {
  Bytes ilst;
  for (const Mp4Item& item : items) {
    Bytes body;
    if (item.name == "----") {
      body = concat({atom("mean", concat({Bytes(4, 0), bytesOf(item.mean)})),
                     atom("name", concat({Bytes(4, 0), bytesOf(item.freeformName)}))});
    }
    for (const auto& [type, payload] : item.values) {
      Bytes data;
      // The type is followed by four zero bytes of locale, then the payload, which runs to the end
      // of the atom.
      putBigEndian(data, static_cast<std::uint64_t>(type), 4);
      putBigEndian(data, 0, 4);
      data.insert(data.end(), payload.begin(), payload.end());
      const Bytes dataAtom = atom("data", data);
      body.insert(body.end(), dataAtom.begin(), dataAtom.end());
    }
    const Bytes itemAtom = atom(item.name, body);
    ilst.insert(ilst.end(), itemAtom.begin(), itemAtom.end());
  }
  Bytes hdlr(8, 0);
  putText(hdlr, "mdirappl");
  hdlr.insert(hdlr.end(), 9, 0);
  // "meta" has four bytes of version and flags before its children, unlike "moov" and "udta",
  // whose children start at once.
  const Bytes meta = atom("meta", concat({Bytes(4, 0), atom("hdlr", hdlr), atom("ilst", ilst)}));
  Bytes mvhd(100, 0);
  const Bytes moov = atom("moov", concat({atom("mvhd", mvhd), atom("udta", meta)}));
  Bytes ftyp = bytesOf("M4A ");
  putBigEndian(ftyp, 0, 4);
  putText(ftyp, "M4A mp42isom");
  return concat({atom("ftyp", ftyp), moov, atom("mdat", Bytes(64, 0))});
}

Bytes apeTag(const std::vector<ApeItem>& items) {
  Bytes body;
  for (const ApeItem& item : items) {
    putLittleEndian(body, item.value.size(), 4);
    putLittleEndian(body, item.flags, 4);
    // The zero byte ends the key. The value has no terminator, since its length is stated in
    // front.
    putText(body, item.key);
    body.push_back(0);
    putText(body, item.value);
  }
  // An item "Title" with value "Abc" takes 4 + 4 + 5 + 1 + 3 = 17 bytes, so the stated size is 49
  // and the whole tag 81.
  const std::size_t size = body.size() + 32;
  return concat({apeHeaderOrFooter(size, items.size(), true), body, apeHeaderOrFooter(size, items.size(), false)});
}

// Cuts the 32-byte header and footer off a complete tag and writes a new header. With no footer to
// count, the size is that of the items alone.
Bytes apeTagWithoutFooter(const std::vector<ApeItem>& items) {
  const Bytes withFooter = apeTag(items);
  const Bytes body(withFooter.begin() + 32, withFooter.end() - 32);
  return concat({apeHeaderOrFooter(body.size(), items.size(), true, false), body});
}

Bytes asfFile(const std::optional<std::string>& title, const std::optional<std::string>& author,
              const std::vector<AsfItem>& items) {
  return asfFile(title, author, items, {}, {});
}

Bytes asfFile(const std::optional<std::string>& title, const std::optional<std::string>& author,
              const std::vector<AsfItem>& items, const std::vector<AsfItem>& metadata,
              const std::vector<AsfItem>& metadataLibrary) {
  // An absent text has length 0, while an empty one still has its two-byte terminator, so a reader
  // can tell the two apart.
  auto text = [](const std::optional<std::string>& ascii) {
    return ascii ? utf16LittleEndian(*ascii, true) : Bytes();
  };
  const Bytes titleText = text(title), authorText = text(author);
  Bytes description;
  // The last three texts of the description object are empty but terminated, two bytes each; they
  // are the six zero bytes appended below.
  for (const std::size_t length : {titleText.size(), authorText.size(), std::size_t{2}, std::size_t{2}, std::size_t{2}}) {
    putLittleEndian(description, length, 2);
  }
  description = concat({description, titleText, authorText, Bytes(6, 0)});
  Bytes extended;
  putLittleEndian(extended, items.size(), 2);
  for (const AsfItem& item : items) {
    const Bytes name = utf16LittleEndian(item.name, true);
    const Bytes value = asfValue(item);
    // Lengths are in bytes and include the terminator, so a name "AB" counts 6.
    putLittleEndian(extended, name.size(), 2);
    extended.insert(extended.end(), name.begin(), name.end());
    putLittleEndian(extended, static_cast<std::uint64_t>(item.type), 2);
    // The value's length has two bytes here, against four in asfDescriptionRecords, so a value
    // must stay below 64 KiB.
    putLittleEndian(extended, value.size(), 2);
    extended.insert(extended.end(), value.begin(), value.end());
  }
  Bytes extension;
  // When either list has records both objects are written, the other with a record count of zero.
  if (!metadata.empty() || !metadataLibrary.empty()) {
    const Bytes inside = concat(
        {asfObject("\xEA\xCB\xF8\xC5\xAF\x5B\x77\x48\x84\x67\xAA\x8C\x44\xFA\x4C\xCA", asfDescriptionRecords(metadata)),
         asfObject("\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54",
                   asfDescriptionRecords(metadataLibrary))});
    // A reserved GUID and word, then the length of the objects inside.
    Bytes fixed = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65, 6, 0};
    putLittleEndian(fixed, inside.size(), 4);
    extension = asfObject("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65", concat({fixed, inside}));
  }
  // The file and stream properties every ASF file has, left blank.
  const Bytes children = concat(
      {asfObject("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", Bytes(80, 0)),
       asfObject("\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", Bytes(54, 0)), extension,
       asfObject("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", description),
       asfObject("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", extended)});
  Bytes header;
  // The count must match the objects in `children`. An empty `extension` adds no bytes there,
  // which leaves four.
  putLittleEndian(header, extension.empty() ? 4 : 5, 4);
  header.push_back(1);
  header.push_back(2);
  const Bytes headerObject =
      asfObject("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", concat({header, children}));
  Bytes data(26, 0);
  return concat({headerObject, asfObject("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", data)});
}

Bytes waveInfoFile(const std::vector<std::pair<std::string, std::string>>& info) {
  Bytes list = bytesOf("INFO");
  for (const auto& [id, value] : info) {
    putText(list, id);
    putLittleEndian(list, value.size(), 4);
    putText(list, value);
    // Data is padded to an even length, but the stated size leaves the padding out: "abc" states 3
    // and takes 4 bytes.
    if (value.size() % 2 != 0) list.push_back(0);
  }
  Bytes format;
  putLittleEndian(format, 1, 2);
  putLittleEndian(format, 2, 2);
  putLittleEndian(format, 44100, 4);
  putLittleEndian(format, 44100 * 4, 4);
  putLittleEndian(format, 4, 2);
  putLittleEndian(format, 16, 2);
  Bytes chunks;
  // These bodies need no padding of their own: two are 16 bytes long, and the list is even as long
  // as its ids have four characters.
  for (const auto& [id, body] : {std::pair<std::string, Bytes>{"fmt ", format}, {"LIST", list}, {"data", Bytes(16, 0)}}) {
    putText(chunks, id);
    putLittleEndian(chunks, body.size(), 4);
    chunks.insert(chunks.end(), body.begin(), body.end());
  }
  Bytes out = bytesOf("RIFF");
  // The RIFF size leaves out its own 8-byte header but counts the four bytes of "WAVE".
  putLittleEndian(out, chunks.size() + 4, 4);
  putText(out, "WAVE");
  return concat({out, chunks});
}

}  // namespace kestro::testing
