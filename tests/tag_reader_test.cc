/*
 * Builds tag bytes in memory, writes them to a file in a temporary workspace and checks what
 * readFileTags makes of them. The tests are tables of cases: helpers such as Id3v2Writer and
 * testing::id3v1 make the bytes, addMusicFile stores them in the folder the reader knows as
 * c:\test, and the result is compared with the expected FileTags as text, or by genre number alone
 * in the genre test. Each case gets a workspace of its own, so one file name serves a whole table.
 * The last test reads no file and checks the genre name table directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tags/genre_names.h"
#include "tags/tag_reader.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::Bytes;
using testing::concat;
using testing::Id3v1Fields;
using testing::Id3v2Writer;
using testing::mpegAudio;
using testing::TempWorkspace;
using testing::TextEncoding;
using Text = std::optional<std::string>;

// Turns all four fields into one line, so a single comparison covers them and a failure prints
// both sides in full.
std::string describe(const FileTags& tags) {
  // The quotes keep an empty value apart from an absent one: an empty title shows as "" and a
  // missing one as none, a difference several cases below depend on.
  auto show = [](const Text& text) { return text ? "\"" + *text + "\"" : std::string("none"); };
  return "title " + show(tags.title) + ", album " + show(tags.album) + ", artist " +
         show(tags.artist) + ", genre " + std::to_string(tags.genre);
}

// Takes the artist before the album, while FileTags lists the album before the artist: v1("T1",
// "A1", "L1", 17) is expected back as {"T1", "L1", "A1", 17}.
Id3v1Fields v1(const std::string& title, const std::string& artist, const std::string& album,
               int genre) {
  Id3v1Fields fields;
  fields.title = title;
  fields.artist = artist;
  fields.album = album;
  fields.genre = genre;
  return fields;
}

TEST(TagReaderTest, ReadsEveryVersionAndEncoding) {
  struct Case {
    const char* name;
    Bytes file;
    FileTags expected;
  };
  // Expected text is UTF-8 whatever the encoding in the file. The last letter of this one is the
  // two bytes C3 A9 here but the single byte E9 in Latin-1, so a reader that copied Latin-1 bytes
  // unchanged would fail the first case.
  const std::string cafe = "Caf\xC3\xA9";
  const std::string cyrillic = "\xD0\x9C\xD1\x83\xD0\xBC\xD0\xB8\xD0\xB9";
  const Case cases[] = {
      {"v2.3 Latin-1",
       concat({Id3v2Writer(3).text("TIT2", cafe).text("TALB", "Al").text("TPE1", "Ar").bytes(), mpegAudio()}),
       {cafe, "Al", "Ar", kNoGenre}},
      {"v2.3 UTF-16",
       Id3v2Writer(3).text("TIT2", cyrillic, TextEncoding::kUtf16).text("TPE1", cafe, TextEncoding::kUtf16).bytes(),
       {cyrillic, std::nullopt, cafe, kNoGenre}},
      {"v2.4 UTF-8",
       Id3v2Writer(4).text("TIT2", cyrillic, TextEncoding::kUtf8).text("TALB", cafe, TextEncoding::kUtf8).bytes(),
       {cyrillic, cafe, std::nullopt, kNoGenre}},
      {"v2.4 UTF-16 big-endian",
       Id3v2Writer(4).text("TIT2", cafe, TextEncoding::kUtf16BigEndian).bytes(),
       {cafe, std::nullopt, std::nullopt, kNoGenre}},
      {"compressed frame",
       Id3v2Writer(3).compressedText("TIT2", "Packed").text("TPE1", "Ar").bytes(),
       {"Packed", std::nullopt, "Ar", kNoGenre}},
      {"present but empty title", Id3v2Writer(3).text("TIT2", "").bytes(),
       {"", std::nullopt, std::nullopt, kNoGenre}},
      {"no tag at all", mpegAudio(), {}},
      {"not audio", Bytes{'h', 'e', 'l', 'l', 'o'}, {}},
      {"empty file", Bytes{}, {}},
  };
  // The error text is not asked for here; a file without tags simply has to equal a default
  // FileTags.
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("f.mp3", c.file);
    EXPECT_EQ(describe(readFileTags("c:\\test\\f.mp3")), describe(c.expected)) << c.name;
  }
}

// Fields are merged one by one: an ID3v2 frame wins even when empty, and ID3v1 fills in only where
// the frame is missing. For the artist the order is TPE1, the ID3v1 artist, TPE2, TPE3, then TCOM.
TEST(TagReaderTest, MergesId3v1IntoMissingFramesAndFallsBackForArtist) {
  struct Case {
    const char* name;
    Bytes file;
    FileTags expected;
  };
  // In the second case TPE2 holds "Band", yet the ID3v1 artist "A1" is used, because the fallback
  // frames come after ID3v1. Its blank ID3v1 album counts as absent, but genre 0 is a real genre
  // and must not be taken for none. In the conductor case TCOM is written first and TPE3 still
  // wins, so the kind of frame decides, not its place in the tag.
  const Case cases[] = {
      {"ID3v1 only", concat({mpegAudio(), testing::id3v1(v1("T1", "A1", "L1", 17))}),
       {"T1", "L1", "A1", 17}},
      {"ID3v1 fills only what ID3v2 lacks",
       concat({Id3v2Writer(3).text("TIT2", "T2").text("TPE2", "Band").bytes(), mpegAudio(),
               testing::id3v1(v1("T1", "A1", "", 0))}),
       {"T2", std::nullopt, "A1", 0}},
      {"an empty ID3v2 frame still wins over ID3v1",
       concat({Id3v2Writer(3).text("TIT2", "").bytes(), testing::id3v1(v1("T1", "", "", 255))}),
       {"", std::nullopt, std::nullopt, kNoGenre}},
      {"band when there is no lead artist", Id3v2Writer(3).text("TPE2", "Band").text("TCOM", "C").bytes(),
       {std::nullopt, std::nullopt, "Band", kNoGenre}},
      {"conductor next", Id3v2Writer(3).text("TCOM", "C").text("TPE3", "Cond").bytes(),
       {std::nullopt, std::nullopt, "Cond", kNoGenre}},
      {"composer last", Id3v2Writer(4).text("TCOM", "C").bytes(),
       {std::nullopt, std::nullopt, "C", kNoGenre}},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("f.mp3", c.file);
    EXPECT_EQ(describe(readFileTags("c:\\test\\f.mp3")), describe(c.expected)) << c.name;
  }
}

// Entries are tried from left to right until one is a number or a known name; when none is, the
// ID3v1 genre is used, if there is one.
TEST(TagReaderTest, GenreIsTheFirstEntryThatIsANumberOrAName) {
  struct Case {
    const char* genreText;
    int version;
    int v1Genre;  // -1: no ID3v1 tag
    int expected;
  };
  // In "(RX)(17)" the first entry is neither a number nor a name, so 17 is taken. In "((17)" the
  // doubled bracket stands for a literal one, which leaves plain text that names no genre, and
  // ID3v1's 5 is used. Leading zeros do not make a number octal: 0017 is 17, not 15. Names match
  // by exact case, so "rock" finds nothing, but "Christian Rock" matches with or without its
  // trailing space. 99999 becomes 256 and is not cut to its low byte, which would be 159.
  const Case cases[] = {
      {"(17)", 3, -1, 17},
      {"17", 4, -1, 17},
      {"Rock", 3, -1, 17},
      {"(17)Rock", 3, -1, 17},
      {"200", 4, -1, 200},
      {"(0017)", 3, -1, 17},
      {"0017", 4, -1, 17},
      {"(RX)(17)", 3, -1, 17},
      {"((17)", 3, 5, 5},
      // A number that names no genre is still the stated genre: the ID3v1
      // byte does not fill in for it.
      {"(200)", 3, 5, 200},
      {"200", 4, 5, 200},
      {"Christian Rock", 4, -1, 141},
      {"Christian Rock ", 4, -1, 141},
      {"rock", 3, -1, kNoGenre},
      {"Not A Genre", 3, 5, 5},
      {"", 3, 8, 8},
      {"99999", 4, -1, 256},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    Bytes file = Id3v2Writer(c.version).text("TCON", c.genreText).bytes();
    // ID3v1 is looked for in the last 128 bytes of a file, so it has to be appended after
    // everything else.
    if (c.v1Genre >= 0) file = concat({file, testing::id3v1(v1("", "", "", c.v1Genre))});
    workspace.addMusicFile("f.mp3", file);
    EXPECT_EQ(readFileTags("c:\\test\\f.mp3").genre, c.expected) << "TCON \"" << c.genreText << "\"";
  }
}

// The tag with the flag that says an extended header follows, though none
// does.
Bytes withExtendedHeaderFlag(Bytes tag) {
  // Byte 5 holds the flags, after "ID3" and two version bytes. The tag's size stays as it was, so
  // the first frame stands where the extended header would be.
  tag[5] |= 0x40;
  return tag;
}

// Makes a text frame's body without converting or ending the text, so a case can hold malformed
// bytes. Callers need the s suffix on literals with zeros inside: without it "Alice\0Bob" would
// stop at "Alice".
Bytes textBody(TextEncoding encoding, const std::string& rawText) {
  // Every byte is first filled with the encoding number; the copy then overwrites all but the
  // first.
  Bytes body(rawText.size() + 1, static_cast<std::uint8_t>(encoding));
  std::copy(rawText.begin(), rawText.end(), body.begin() + 1);
  return body;
}

// A flawed frame costs only itself as long as its size still leads to the next frame. The 1-byte
// TENC frame cannot hold the four-byte data length its flag announces, so it is passed over and
// TPE1 is read.
TEST(TagReaderTest, ReadsWhatCarelessWritersWrite) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A frame's stated size can differ from its body. "Date" with 3 bytes and a stated 5 puts the
    // next read two bytes into TALB, where no frame id stands, so the album is lost; with its true
    // size the album is found.
    Bytes file;
    FileTags expected;
  };
  const Bytes bigFrame(256 - 1, 'x');
  // Version 2.4 sizes carry seven bits a byte. A plain 128 is 00 00 00 80, whose high bit gives it
  // away, but a plain 256 is 00 00 01 00, which also reads as a valid 128 ending among the t's, so
  // the digits alone cannot settle it. Extended header sizes differ too: the 6 in v2.4 counts its
  // own four bytes, while the 6 in v2.3 does not and the header takes 10. In UTF-16 without a
  // mark, the side of each pair that is zero shows the byte order.
  const Case cases[] = {
      {"several values: the first",
       Id3v2Writer(4).raw("TPE1", textBody(TextEncoding::kUtf8, "Alice\0Bob"s)).bytes(),
       {std::nullopt, std::nullopt, "Alice", kNoGenre}},
      {"several UTF-16 values, each with its mark",
       Id3v2Writer(3).raw("TIT2", textBody(TextEncoding::kUtf16, "\xFF\xFEO\0n\0\0\0\xFF\xFET\0"s)).bytes(),
       {"On", std::nullopt, std::nullopt, kNoGenre}},
      {"an empty first value",
       Id3v2Writer(4).raw("TALB", textBody(TextEncoding::kLatin1, "\0B-side"s)).bytes(),
       {std::nullopt, "", std::nullopt, kNoGenre}},
      {"a frame id that is not one, then good frames",
       Id3v2Writer(3).text("TIT2", "T").raw("Date", {0, '2', '0'}).text("TALB", "A").bytes(),
       {"T", "A", std::nullopt, kNoGenre}},
      {"a data length flag on a 1-byte frame, then good frames",
       Id3v2Writer(4).raw("TENC", {0}, 0x0001).text("TPE1", "P").bytes(),
       {std::nullopt, std::nullopt, "P", kNoGenre}},
      {"a bad frame whose size lands inside another is where reading ends",
       Id3v2Writer(3).text("TIT2", "T").raw("Date", {0, '2', '0'}, 0, 5).text("TALB", "A").bytes(),
       {"T", std::nullopt, std::nullopt, kNoGenre}},
      {"frames of no size are passed over",
       Id3v2Writer(4).raw("TXXX", {}).text("TIT2", "T").raw("TPE2", {}).text("TALB", "A").bytes(),
       {"T", "A", std::nullopt, kNoGenre}},
      {"v2.4 extended header and no padding: the last frame too",
       Id3v2Writer(4).extendedHeader({0, 0, 0, 6, 1, 0}).text("TIT2", "T").text("TALB", "A").bytes(),
       {"T", "A", std::nullopt, kNoGenre}},
      {"v2.3 extended header, whose size leaves itself out",
       Id3v2Writer(3).extendedHeader({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}).text("TIT2", "T").bytes(),
       {"T", std::nullopt, std::nullopt, kNoGenre}},
      {"v2.3 extended-header flag and no extended header",
       withExtendedHeaderFlag(Id3v2Writer(3).text("TIT2", "T").text("TALB", "A").bytes()),
       {"T", "A", std::nullopt, kNoGenre}},
      {"v2.4 extended-header flag and no extended header",
       withExtendedHeaderFlag(Id3v2Writer(4).text("TIT2", "T").text("TPE1", "P").bytes()),
       {"T", std::nullopt, "P", kNoGenre}},
      // Read from right after the tag's header, its bytes are a frame that
      // cannot be read, whose size lands on the next.
      {"an extended header larger than the tag is stepped over",
       Id3v2Writer(3).extendedHeader({0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0}).text("TIT2", "T").bytes(),
       {"T", std::nullopt, std::nullopt, kNoGenre}},
      {"UTF-16 without a mark, little-endian",
       Id3v2Writer(3).raw("TIT2", textBody(TextEncoding::kUtf16, "C\0a\0f\0\xE9\0"s)).bytes(),
       {"Caf\xC3\xA9", std::nullopt, std::nullopt, kNoGenre}},
      {"UTF-16 without a mark, zero bytes first",
       Id3v2Writer(3).raw("TIT2", textBody(TextEncoding::kUtf16, "\0C\0a\0f\0\xE9"s)).bytes(),
       {"Caf\xC3\xA9", std::nullopt, std::nullopt, kNoGenre}},
      {"an empty frame without a mark still keeps ID3v1 out",
       concat({Id3v2Writer(3).raw("TIT2", textBody(TextEncoding::kUtf16, "\0\0"s)).bytes(),
               testing::id3v1(v1("Old", "", "", 255))}),
       {"", std::nullopt, std::nullopt, kNoGenre}},
      {"bytes that are not UTF-8",
       Id3v2Writer(4).raw("TALB", textBody(TextEncoding::kUtf8, "Music\x9Cof the Sun"s)).bytes(),
       {std::nullopt, "Music\xEF\xBF\xBDof the Sun", std::nullopt, kNoGenre}},
      {"v2.4 frame sizes written plain (128)",
       Id3v2Writer(4).plainFrameSizes().raw("TIT2", textBody(TextEncoding::kLatin1, std::string(127, 't'))).text("TALB", "A").bytes(),
       {std::string(127, 't'), "A", std::nullopt, kNoGenre}},
      {"v2.4 frame sizes written plain (256)",
       Id3v2Writer(4).plainFrameSizes().raw("TIT2", textBody(TextEncoding::kLatin1, std::string(255, 't'))).text("TALB", "A").bytes(),
       {std::string(255, 't'), "A", std::nullopt, kNoGenre}},
      {"v2.2 frames", Id3v2Writer(2).text("TT2", "T").text("TP1", "P").text("TCO", "(17)").bytes(),
       {"T", std::nullopt, "P", 17}},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("f.mp3", c.file);
    EXPECT_EQ(describe(readFileTags("c:\\test\\f.mp3")), describe(c.expected)) << c.name;
  }
}

TEST(TagReaderTest, ReadsTagsWhereTheirFormatsPutThem) {
  struct Case {
    const char* name;
    Bytes file;
    FileTags expected;
  };
  // The genre is given by name, so the 8 expected below also shows that a tag inside a chunk goes
  // through the name lookup.
  const Bytes tag = Id3v2Writer(3).text("TIT2", "In chunk").text("TCON", "Jazz").bytes();
  // The footer lets a tag be found from its end, since nothing at the start of the file points to
  // it.
  const Bytes appended = Id3v2Writer(4).text("TIT2", "Appended").text("TALB", "A").footer().bytes();
  // With ID3v1 behind it, the appended tag ends 128 bytes before the end of the file; it gives the
  // title and album, and ID3v1 the artist and genre 3. Two ID3v2 tags are not merged: when one
  // stands at the start, the appended album "A" is not used.
  const Case cases[] = {
      {"WAV, ID3 chunk", testing::waveFile(tag), {"In chunk", std::nullopt, std::nullopt, 8}},
      {"WAV, id3 chunk", testing::waveFile(tag, "id3 "), {"In chunk", std::nullopt, std::nullopt, 8}},
      {"AIFF", testing::aiffFile(tag), {"In chunk", std::nullopt, std::nullopt, 8}},
      {"AIFF-C", testing::aiffFile(tag, "AIFC"), {"In chunk", std::nullopt, std::nullopt, 8}},
      {"DSF", testing::dsfFile(tag), {"In chunk", std::nullopt, std::nullopt, 8}},
      {"appended with a footer", concat({mpegAudio(), appended}), {"Appended", "A", std::nullopt, kNoGenre}},
      {"appended, then ID3v1",
       concat({mpegAudio(), appended, testing::id3v1(v1("Old", "Artist", "Old album", 3))}),
       {"Appended", "A", "Artist", 3}},
      {"a tag at the start wins",
       concat({Id3v2Writer(3).text("TIT2", "Start").bytes(), mpegAudio(), appended}),
       {"Start", std::nullopt, std::nullopt, kNoGenre}},
      {"a WAV without a tag chunk", testing::waveFile({}, "junk"), {}},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    // The name has no extension, so the format has to be recognised from the content.
    workspace.addMusicFile("f", c.file);
    EXPECT_EQ(describe(readFileTags("c:\\test\\f")), describe(c.expected)) << c.name;
  }
}

TEST(TagReaderTest, GenreNamesKeepTheirTraditionalSpelling) {
  EXPECT_STREQ(genreName(0), "Blues");
  // The trailing space belongs to the name and is compared exactly here; the genre lookup has to
  // accept the name without it as well.
  EXPECT_STREQ(genreName(141), "Christian Rock ");
  EXPECT_STREQ(genreName(147), "Synthpop");
  // 147 is the last number with a name. Numbers outside the table give null, so a caller must
  // check before using the result as a string.
  EXPECT_EQ(genreName(148), nullptr);
  EXPECT_EQ(genreName(-1), nullptr);
  EXPECT_EQ(genreNumberOfName("Synthpop"), 147);
}

}  // namespace
}  // namespace kestro
