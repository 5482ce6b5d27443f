/*
 * Builds broken audio files in memory and hands them back as lists of name and bytes. The ID3
 * cases are mostly laid down from raw bytes, with helpers that wrap a tag header or a compressed
 * frame around whatever sizes the case wants. Many cases for other formats go the other way round:
 * a writer makes a complete file, then a length or count in it is overwritten at a fixed offset.
 * Those offsets are sums of header and block lengths, so they hit their field only while the
 * writers keep their layout. The cases share no state and nothing is written to disk.
 */
#include "testing/hostile_files.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "testing/container_writer.h"

namespace kestro::testing {
namespace {

// The ten bytes that open an ID3v2 tag. The size is written as told, never checked against what
// follows, which is how the callers make it lie. Only its low 28 bits survive.
Bytes header(int version, std::uint64_t size, std::uint8_t flags = 0) {
  Bytes tag{'I', 'D', '3', static_cast<std::uint8_t>(version), 0, flags};
  putSyncSafe(tag, size);
  return tag;
}

// `size` zero bytes, deflated.
Bytes deflatedZeros(std::uint64_t size) {
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  Bytes out;
  // One block of zeros is fed again and again, so the input costs 1 MiB of memory however large
  // `size` is; only the deflated output grows.
  std::vector<std::uint8_t> zeros(1 << 20, 0), chunk(1 << 16);
  std::uint64_t left = size;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t now = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
    left -= now;
    // Z_FINISH goes with the last input block. For a size of 0 that is the first round, with no
    // input, which still ends the stream properly.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(now);
    do {
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<uInt>(chunk.size());
      deflate(&stream, flush);
      // A full output chunk means deflate may hold more, so the inner loop calls it again until
      // some room is left over. Moving on earlier would replace input that is not yet consumed.
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// A version 2.3 frame with the compression flag, 0x0080. The frame size counts the four bytes of
// the inflated size as well as the deflated data, hence the + 4. `inflatedSize` is the caller's
// claim and need not match the data.
Bytes compressedFrame(const std::string& id, const Bytes& deflated, std::uint64_t inflatedSize) {
  Bytes frame(id.begin(), id.end());
  putBigEndian(frame, deflated.size() + 4, 4);
  putBigEndian(frame, 0x0080, 2);
  putBigEndian(frame, inflatedSize, 4);
  frame.insert(frame.end(), deflated.begin(), deflated.end());
  return frame;
}

Bytes v23Tag(const Bytes& frames) { return concat({header(3, frames.size()), frames}); }

// CHAP frames, each holding the next: the reader recurses once per level.
Bytes nestedChapters(int depth) {
  constexpr std::uint64_t kLevel = 10 + 18;  // frame header, element id and times
  Bytes frames;
  frames.reserve(static_cast<std::size_t>(depth) * kLevel);
  for (int level = 0; level < depth; ++level) {
    frames.insert(frames.end(), {'C', 'H', 'A', 'P'});
    // The size covers this level's 18 bytes of body and all the levels after it, so frames written
    // one after another read as nested. At depth 2 the outer frame states 18 + 28 = 46 and the
    // inner one 18, 56 bytes in all.
    putSyncSafe(frames, 18 + kLevel * static_cast<std::uint64_t>(depth - 1 - level));
    // Two flag bytes, then the element id "c" with its terminator. The 16 zeros that follow are
    // the two times and two offsets.
    frames.insert(frames.end(), {0, 0, 'c', 0});
    frames.insert(frames.end(), 16, 0);
  }
  return concat({header(4, frames.size()), frames});
}

}  // namespace

std::vector<HostileFile> smallHostileFiles() {
  std::vector<HostileFile> files;
  files.push_back({"truncated header.mp3", {'I', 'D', '3', 3, 0}});
  files.push_back({"only ID3.mp3", {'I', 'D', '3'}});
  // 0x0FFFFFFF is the largest size four 7-bit bytes can state, 268,435,455. What follows is a
  // whole small tag with a header of its own.
  files.push_back({"size past the end.mp3",
                   concat({header(3, 0x0FFFFFFF), Id3v2Writer(3).text("TIT2", "cut short").bytes()})});
  {
    Bytes frames{'T', 'I', 'T', '2'};
    // The tag's own size, 12 bytes, is true; only the frame inside claims more.
    putBigEndian(frames, 0xFFFFFFFFull, 4);
    frames.insert(frames.end(), {0, 0, 0, 'x'});
    files.push_back({"frame of 4 GiB.mp3", v23Tag(frames)});
  }
  {
    Bytes frames{'T', 'I', 'T', '2'};
    putBigEndian(frames, 0x7FFFFFF0ull, 4);
    // After the flags comes the inflated size, 0xFFFFFFFF, with just two bytes of data behind it.
    frames.insert(frames.end(), {0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 'x', 'y'});
    files.push_back({"compressed frame claiming 4 GiB.mp3", v23Tag(frames)});
  }
  {
    const Bytes garbage{'n', 'o', 't', ' ', 'z', 'l', 'i', 'b', 0xFF, 0x00, 0x13};
    files.push_back({"bad zlib.mp3", v23Tag(compressedFrame("TIT2", garbage, 1000))});
  }
  {
    Bytes deflated = deflatedZeros(4096);
    // Half a stream starts out valid and then runs dry, so the failure comes during inflation and
    // not at the first byte.
    deflated.resize(deflated.size() / 2);
    files.push_back({"truncated zlib.mp3", v23Tag(compressedFrame("TIT2", deflated, 4096))});
  }
  // Text encodings run from 0 to 3, so 7 names none. The second frame claims UTF-16 but holds one
  // byte, half a code unit.
  files.push_back({"bad text encoding.mp3", Id3v2Writer(3).raw("TIT2", {7, 'a', 'b'}).raw("TPE1", {1, 'a'}).bytes()});
  files.push_back({"utf-16 without bom.mp3", Id3v2Writer(3).raw("TIT2", {1, 'a', 0, 'b'}).bytes()});
  // 0xD800 opens a surrogate pair, but the unit after it is a plain 'a'.
  files.push_back({"lone surrogate.mp3", Id3v2Writer(4).raw("TIT2", {2, 0xD8, 0x00, 0x00, 'a'}).bytes()});
  // 0xC0 0xAF is an overlong form of '/', and 0xFF occurs nowhere in UTF-8.
  files.push_back({"invalid utf-8.mp3", Id3v2Writer(4).raw("TIT2", {3, 0xC0, 0xAF, 0xFF, 'a'}).bytes()});
  // The string is built by count, as a literal of zero bytes would convert to an empty string.
  // Four zeros look like the start of padding.
  files.push_back({"empty frame id.mp3", Id3v2Writer(3).raw(std::string(4, '\0'), {0, 'a'}).bytes()});
  {
    Id3v1Fields full;
    // Forty characters overfill the 30-byte fields, so id3v1 cuts them and leaves no zero byte to
    // end the text.
    full.title = full.artist = full.album = full.comment = std::string(40, 'A');
    full.year = "99999";
    full.genre = 200;
    files.push_back({"id3v1 without terminators.mp3", id3v1(full)});
  }
  files.push_back({"chapters 200 deep.mp3", nestedChapters(200)});
  files.push_back({"version 9.mp3", concat({header(9, 20), Bytes(20, 'z')})});
  // The tag ends on 0xFF, the byte after which unsynchronisation looks for an inserted zero, so a
  // reader that peeks ahead leaves the tag.
  files.push_back({"unsynchronised.mp3", concat({header(3, 12, 0x80), Bytes{'T', 'I', 'T', '2', 0, 0, 0, 2, 0, 0, 0, 0xFF}})});
  files.push_back({"extended header lies.mp3", concat({header(4, 16, 0x40), Bytes{0x7F, 0x7F, 0x7F, 0x7F}, Bytes(12, 1)})});
  return files;
}

std::vector<HostileFile> largeHostileFiles() {
  std::vector<HostileFile> files;
  // 1 GiB plus 64 MiB, which is 1,140,850,688 and still fits the frame's four-byte inflated size.
  constexpr std::uint64_t kBomb = (std::uint64_t{1} << 30) + (std::uint64_t{1} << 26);
  files.push_back({"zlib bomb.mp3", v23Tag(compressedFrame("TIT2", deflatedZeros(kBomb), kBomb))});
  {
    const std::uint64_t kFrame = std::uint64_t{64} << 20;
    // Deflated once and copied into all forty frames, which together inflate to 2.5 GiB.
    const Bytes deflated = deflatedZeros(kFrame);
    Bytes frames;
    for (int i = 0; i < 40; ++i) {
      // The ids run from TXTA to TXTZ and then start again, so the last fourteen repeat earlier
      // ones.
      const Bytes frame = compressedFrame("TXT" + std::string(1, static_cast<char>('A' + i % 26)), deflated, kFrame);
      frames.insert(frames.end(), frame.begin(), frame.end());
    }
    files.push_back({"forty inflating frames.mp3", v23Tag(frames)});
  }
  {
    Bytes frames;
    constexpr int kFrames = 2000000;
    frames.reserve(kFrames * 11);
    for (int i = 0; i < kFrames; ++i) frames.insert(frames.end(), {'Z', 'Z', 'Z', 'Z', 0, 0, 0, 1, 0, 0, 'x'});
    files.push_back({"two million frames.mp3", v23Tag(frames)});
  }
  files.push_back({"chapters 20000 deep.mp3", nestedChapters(20000)});
  return files;
}

namespace {

// Overwrites bytes in place and leaves the length alone, unlike the put functions, which append.
// `at + width` must lie within `bytes`, as nothing checks it.
void setLittleEndian(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes textOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

std::vector<HostileFile> otherFormatHostileFiles() {
  std::vector<HostileFile> files;
  {
    Bytes comment = vorbisComment({"TITLE=a", "ALBUM=b"});
    setLittleEndian(comment, 4 + 18, 0xFFFFFFFF, 4);  // the field count, after the vendor
    files.push_back({"four billion comments.flac", flacFile(comment)});
  }
  {
    Bytes flac = flacFile(vorbisComment({"TITLE=a"}));
    const std::size_t block = 4 + 38 + 20;  // the VORBIS_COMMENT block's header
    // The three length bytes become 16,777,215; the type byte before them stays, so the block is
    // still found as a comment.
    flac[block + 1] = flac[block + 2] = flac[block + 3] = 0xFF;
    files.push_back({"comment block past the end.flac", flac});
  }
  {
    Bytes flac = textOf("fLaC");
    // Type 1 with length 0 and the last-block bit clear, so no block ever says that the list is
    // over.
    for (int i = 0; i < 100000; ++i) flac.insert(flac.end(), {1, 0, 0, 0});
    files.push_back({"a hundred thousand empty blocks.flac", flac});
  }
  {
    // A block that says it is empty, whose comment counts fields on into
    // the audio.
    Bytes comment = vorbisComment({"TITLE=a"});
    setLittleEndian(comment, 4 + 18, 0xFFFFFFFF, 4);
    files.push_back({"empty comment block with four billion comments.flac",
                     flacStream({{1, Bytes(16, 0)}, {4, comment, 0}, {1, Bytes(4096, 0)}})});
  }
  {
    // Blocks that do not lead to the comment, past a picture full of block
    // headers whose comments never hold together.
    Bytes lookalike = {0x84, 0x00, 0x01, 0x00, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    lookalike.resize(lookalike.size() + 256, 0);
    Bytes pixels;
    for (int i = 0; i < 100; ++i) pixels.insert(pixels.end(), lookalike.begin(), lookalike.end());
    files.push_back(
        {"picture of comment block headers.flac",
         flacStream({{6, flacPicture("image/png", pixels), 7}, {4, vorbisComment({"TITLE=a"})}})});
  }
  {
    // A page holds at most 255 segments of 255 bytes, 65,025 in all, so this comment needs a
    // second page.
    Bytes ogg = oggFile(OggCodec::kVorbis, vorbisComment({"TITLE=" + std::string(70000, 't')}));
    ogg.resize(ogg.size() / 3);
    files.push_back({"cut short.ogg", ogg});
  }
  {
    const Bytes first = oggFile(OggCodec::kOpus, vorbisComment({}));
    Bytes ogg(first.begin(), first.begin() + 28 + 19);  // the first page, OpusHead
    for (int i = 0; i < 30000; ++i) {
      // With the 21 zeros below, a bare 27-byte page header whose segment count is 0: no body, and
      // only 27 bytes of progress per page.
      ogg.insert(ogg.end(), {'O', 'g', 'g', 'S', 0, 0});
      ogg.insert(ogg.end(), 21, 0);
    }
    files.push_back({"thirty thousand empty pages.opus", ogg});
  }
  {
    Bytes mp4 = mp4File({mp4Text("\xA9nam", {"T"})});
    // The field is big-endian, but zero reads the same either way. In MP4 a size of 0 means that
    // the atom runs to the end of the file.
    setLittleEndian(mp4, 0, 0, 4);
    files.push_back({"ftyp of size zero.m4a", mp4});
  }
  {
    Bytes mp4 = mp4File({mp4Text("\xA9nam", {"T"})});
    const std::size_t moov = 20 + 8;
    // The two high bytes of a big-endian size, which makes it at least 0x7F7F0000.
    mp4[moov] = mp4[moov + 1] = 0x7F;
    files.push_back({"moov past the end.m4a", mp4});
  }
  {
    Bytes mp4 = mp4File({mp4Text("\xA9nam", {"T"})});
    const std::size_t moov = 20 + 8;
    // Size 1: a 64-bit size follows, which here is the next atom's header.
    mp4[moov] = mp4[moov + 1] = mp4[moov + 2] = 0;
    mp4[moov + 3] = 1;
    files.push_back({"moov with a 64-bit size mark.m4a", mp4});
  }
  {
    std::vector<Mp4Item> items(90000, Mp4Item{"\xA9nam", {}});
    files.push_back({"ninety thousand empty items.m4a", mp4File(items)});
  }
  files.push_back({"data atoms without a type.m4a", mp4File({Mp4Item{"gnre", {{0, {}}}}})});
  {
    Bytes ape = concat({textOf("MAC "), Bytes(60, 0), apeTag({{"Title", "T"}})});
    // The footer is the last 32 bytes, with the tag size at 12 and the item count at 16.
    setLittleEndian(ape, ape.size() - 32 + 16, 0xFFFFFFFF, 4);
    files.push_back({"four billion items.ape", ape});
  }
  {
    Bytes ape = concat({mpegAudio(1), apeTag({{"Title", "T"}})});
    // Added to a 32-byte header in 32-bit arithmetic, this size wraps round to 16.
    setLittleEndian(ape, ape.size() - 32 + 12, 0xFFFFFFF0, 4);
    files.push_back({"tag larger than the file.mp3", ape});
  }
  {
    Bytes ape = concat({textOf("wvpk"), Bytes(60, 0), apeTag({{"Title", "T"}})});
    // Overwrites the key's terminator and the one-byte value "T", so the key runs straight on into
    // the footer.
    std::fill(ape.end() - 32 - 1 - 1, ape.end() - 32, 'k');  // no zero byte ends the key
    files.push_back({"key without an end.wv", ape});
  }
  {
    Bytes wave = waveInfoFile({{"INAM", "T"}});
    setLittleEndian(wave, 12 + 8 + 16 + 4, 0xFFFFFFFF, 4);  // the LIST chunk's size
    files.push_back({"info list past the end.wav", wave});
  }
  {
    Bytes wave = waveInfoFile({{"INAM", "Title"}});
    setLittleEndian(wave, 12 + 8 + 16 + 8 + 4 + 4, 0x7FFFFFFF, 4);  // INAM's size
    files.push_back({"info chunk past the list.wav", wave});
  }
  {
    Bytes asf = asfFile("T", "A", {{"WM/AlbumTitle", 0, "B"}});
    // A walk that steps by the stated size would stay on this object for ever.
    setLittleEndian(asf, 30 + 16, 0, 8);  // the first child's size
    files.push_back({"object of size zero.wma", asf});
  }
  {
    Bytes asf = asfFile("T", "A", {{"WM/AlbumTitle", 0, "B"}});
    setLittleEndian(asf, 30 + 24 + 80 + 24 + 54 + 24, 0xFFFF, 2);  // the title's length
    setLittleEndian(asf, 24, 0xFFFFFFFF, 4);  // the header's child count
    files.push_back({"lengths past their objects.wma", asf});
  }
  {
    std::vector<Mp4Item> items(20000, mp4Freeform("com.apple.iTunes", "CONDUCTOR", {}));
    files.push_back({"twenty thousand empty freeform items.m4a", mp4File(items)});
  }
  {
    // The freeform item's "mean" atom claims far more than the item holds.
    Bytes mp4 = mp4File({mp4Freeform("com.apple.iTunes", "CONDUCTOR", {"C"})});
    const std::string mean = "mean";
    const auto at = std::search(mp4.begin(), mp4.end(), mean.begin(), mean.end());
    // Fills the three high bytes of the big-endian size that stands just before the atom's name.
    if (at != mp4.end()) std::fill(at - 4, at - 1, std::uint8_t{0x7F});
    files.push_back({"freeform mean past its item.m4a", mp4});
  }
  {
    Bytes ape = concat({apeTagWithoutFooter({{"Title", "T"}}), mpegAudio(1)});
    setLittleEndian(ape, 16, 0xFFFFFFFF, 4);  // the item count
    files.push_back({"tag at the start with four billion items.mp3", ape});
  }
  {
    Bytes ape = concat({apeTagWithoutFooter({{"Title", "T"}}), textOf("MAC "), Bytes(60, 0)});
    // Adding the 32 bytes of the header to this size gives exactly 0 in 32 bits.
    setLittleEndian(ape, 12, 0xFFFFFFE0, 4);  // the size, past the file
    files.push_back({"tag at the start past the end.ape", ape});
  }
  {
    const Bytes tag = apeTag({{"Title", "T"}});
    files.push_back({"footer alone at the start.mp3", concat({Bytes(tag.end() - 32, tag.end()), mpegAudio(1)})});
  }
  {
    const Bytes ogg = oggFile(OggCodec::kVorbis, vorbisComment({"TITLE=" + std::string(70000, 't')}));
    Bytes cut(ogg.begin(), ogg.begin() + static_cast<long>(ogg.size() / 3));
    files.push_back({"cut short after an ID3v2 tag.ogg", concat({Id3v2Writer(3).text("TIT2", "x").bytes(), cut})});
  }
  {
    // A header extension object is 46 bytes before its first object.
    const std::size_t extension = 30 + 24 + 80 + 24 + 54;
    Bytes asf = asfFile("", "", {}, {{"WM/Composer", 0, "C"}}, {{"WM/AlbumArtist", 0, "B"}});
    setLittleEndian(asf, extension + 24 + 18, 0xFFFFFFFF, 4);  // the length of its objects
    setLittleEndian(asf, extension + 46 + 24, 0xFFFF, 2);      // the metadata object's record count
    files.push_back({"header extension lies.wma", asf});
  }
  {
    const std::size_t extension = 30 + 24 + 80 + 24 + 54;
    Bytes asf = asfFile("", "", {}, {{"WM/Composer", 0, "C"}}, {});
    // Within the record, two bytes each of language, stream, name length and type come before the
    // value length, hence the 8.
    setLittleEndian(asf, extension + 46 + 24 + 2 + 8, 0xFFFFFFFF, 4);  // the record's value length
    files.push_back({"metadata value of four GiB.wma", asf});
  }
  {
    const std::size_t extension = 30 + 24 + 80 + 24 + 54;
    Bytes asf = asfFile("", "", {}, {}, {{"WM/AlbumArtist", 0, "B"}});
    const std::size_t library = extension + 46 + 24 + 2;  // after the empty metadata object
    setLittleEndian(asf, library + 16, 24, 8);  // the library's size: its header alone
    files.push_back({"metadata library without a body.wma", asf});
  }
  return files;
}

}  // namespace kestro::testing
