// A widened reading: the tags it asks for, from each format's own place,
// the first value or every one, genres as written, and tags of the user's
// own naming; and that a reading without options gives what it always has.
#include <gtest/gtest.h>

#include <algorithm>

#include "tags/genre_names.h"
#include "tags/tag_reader.h"
#include "tags/tag_reading.h"
#include "testing/container_writer.h"
#include "testing/hostile_files.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::asfFile;
using testing::Bytes;
using testing::concat;
using testing::Id3v2Writer;
using testing::mp4File;
using testing::mp4Freeform;
using testing::Mp4Item;
using testing::mp4Text;
using testing::mpegAudio;
using testing::OggCodec;
using testing::TempWorkspace;
using testing::TextEncoding;
using testing::vorbisComment;
using Asked = std::vector<std::vector<std::string>>;

// The defaults ask for the first value of each tag, leave genres to the number table and accept
// every format, so a test names only the options it changes. The list is taken by value and moved
// in, which lets callers pass a braced list.
TagReading readingOf(std::vector<std::string> tags, bool eachValue = false,
                     bool genreAsWritten = false, TagFormats formats = TagFormats::kAll) {
  TagReading reading;
  reading.formats = formats;
  reading.tags = std::move(tags);
  reading.eachValue = eachValue;
  reading.genreAsWritten = genreAsWritten;
  return reading;
}

// Quotes a value and writes control bytes as \x and two hex digits, so a stray newline appears as
// \x0a instead of breaking the failure message. Bytes from 0x80 up pass unchanged, which keeps
// UTF-8 text such as "Motörhead" readable.
std::string shown(const std::string& value) {
  std::string text = "\"";
  for (const char c : value) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed; it would then
    // pass for a control byte and index the digits below zero.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      const char* digits = "0123456789abcdef";
      // The high four bits pick the first digit and the low four the second: 0x1F gives 1 and 15,
      // hence "1f". The std::string around the prefix makes the plus signs join text rather than
      // move a pointer.
      text += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// "composer [] year ["2003"]", so a failure names each tag.
std::string describe(const TagReading& reading, const Asked& asked) {
  // Lists and names run in parallel: list i holds the values of name i.
  const std::vector<std::string>& names = reading.tagNames();
  std::string text;
  // Normally there is one list per name and no prefix. When the counts differ the text starts with
  // the number of lists, so an answer with a list too few or too many cannot pass for the expected
  // one.
  if (asked.size() != names.size()) text = std::to_string(asked.size()) + " lists: ";
  for (std::size_t i = 0; i < asked.size(); ++i) {
    // More lists than names are still printed, under "?", because reading names[i] past its end
    // would be undefined.
    text += (i < names.size() ? names[i] : std::string("?")) + " [";
    for (std::size_t v = 0; v < asked[i].size(); ++v)
      text += (v > 0 ? ", " : "") + shown(asked[i][v]);
    text += "] ";
  }
  return text;
}

// The title, artist, album, year and genre are set here; any other field of the tag keeps its
// default.
Bytes id3v1(const std::string& title, const std::string& artist, const std::string& album,
            const std::string& year, int genre) {
  testing::Id3v1Fields fields;
  fields.title = title;
  fields.artist = artist;
  fields.album = album;
  fields.year = year;
  fields.genre = genre;
  return testing::id3v1(fields);
}

// The texts are empty and the genre is 255, which ID3v1 uses for none, so the year is the one
// thing this tag can fill in for another.
Bytes yearOnlyId3v1(const std::string& year) {
  return id3v1("", "", "", year, 255);
}

// The name serves failure messages alone. The expected lists stand in the order the tags are asked
// for, and a tag that should not be found has an empty list, not a missing one.
struct Case {
  const char* name;
  Bytes file;
  Asked expected;
};

// Each case read from a file on disk and from its bytes in memory, which
// must agree.
void expectAsked(const TagReading& reading, const std::vector<Case>& cases) {
  // One workspace serves all the cases: each is written under the same name before it is read.
  // That name has no extension, so nothing in it tells the reader which format to expect.
  TempWorkspace workspace;
  for (const Case& c : cases) {
    workspace.addMusicFile("f", c.file);
    // The comparison is between described texts rather than the lists themselves, so a mismatch
    // prints each tag's name beside its values, with control bytes visible.
    EXPECT_EQ(describe(reading, readFileTags("c:\\test\\f", nullptr, reading).asked),
              describe(reading, c.expected))
        << c.name << " (" << reading.description() << ")";
    // The string is built from the range of bytes, not from a C string, because the files contain
    // zero bytes that would end it early.
    EXPECT_EQ(
        describe(reading,
                 readFileTagsFromBytes(std::string(c.file.begin(), c.file.end()), reading).asked),
        describe(reading, c.expected))
        << c.name << " in memory (" << reading.description() << ")";
  }
}

// The expected lists of the next test follow this order. The last name, "category", is one of the
// user's own; it is looked up by its name in user text frames, freeform items and the like.
const std::vector<std::string> kNewTags = {"albumartist", "composer", "year", "grouping",
                                           "category"};

// Each format's file is built to state the same five values, so one expected answer serves them
// all and only the frame, field or item names vary. Dates are given in full where the format
// allows it, and the year must still come out as 2003.
TEST(AskedTagsTest, EachNewTagFromEachFormatsOwnPlace) {
  // The year is the first four characters of a date: "2003-05-01" and "2003-05-01T07:00:00Z" both
  // give "2003".
  const Asked all = {{"Band"}, {"Comp"}, {"2003"}, {"Group"}, {"Live"}};
  // Five empty lists, not an empty Asked: a file without the tags, or without any tag at all,
  // still answers with one list for each name.
  const Asked none = {{}, {}, {}, {}, {}};
  const std::vector<Case> id3 = {
      {"ID3v2.4",
       Id3v2Writer(4)
           .text("TPE2", "Band")
           .text("TCOM", "Comp")
           .text("TDRC", "2003-05-01")
           .text("TIT1", "Group")
           .userText("CATEGORY", {"Live"})
           .bytes(),
       all},
      {"ID3v2.3, before audio",
       concat({Id3v2Writer(3)
                   .text("TPE2", "Band")
                   .text("TCOM", "Comp")
                   .text("TYER", "2003")
                   .text("TIT1", "Group")
                   .userText("category", {"Live"})
                   .bytes(),
               mpegAudio()}),
       all},
      {"ID3v2.3 in UTF-16",
       Id3v2Writer(3)
           .text("TPE2", "Band", TextEncoding::kUtf16)
           .text("TCOM", "Comp", TextEncoding::kUtf16)
           .text("TYER", "2003", TextEncoding::kUtf16)
           .text("TIT1", "Group", TextEncoding::kUtf16)
           .userText("Category", {"Live"}, TextEncoding::kUtf16)
           .bytes(),
       all},
      {"ID3v2.2's three-letter frames",
       Id3v2Writer(2)
           .text("TP2", "Band")
           .text("TCM", "Comp")
           .text("TYE", "2003")
           .text("TT1", "Group")
           .userText("CATEGORY", {"Live"})
           .bytes(),
       all},
      {"a user text frame of another name is not the tag",
       Id3v2Writer(3).userText("MOOD", {"Calm"}).userText("CATEGORIES", {"x"}).bytes(), none},
      {"ID3v1 states a year and nothing else of these",
       concat({mpegAudio(), id3v1("T", "Ar", "Al", "2003", 17)}),
       {{}, {}, {"2003"}, {}, {}}},
      {"no tag at all", mpegAudio(), none},
  };
  // The ID3 files are read twice, once with ID3 alone allowed and once with every format, and must
  // answer alike: allowing more formats changes nothing for a file that has only ID3 tags.
  expectAsked(readingOf(kNewTags, false, false, TagFormats::kId3), id3);
  expectAsked(readingOf(kNewTags), id3);

  // FLAC, Ogg Vorbis and Opus carry the same kind of comment block, so one list of fields is
  // wrapped in three containers.
  const std::vector<std::string> vorbis = {"ALBUMARTIST=Band", "COMPOSER=Comp", "DATE=2003-05-01",
                                           "GROUPING=Group", "CATEGORY=Live"};
  // The MP4 names begin with the byte 0xA9, written in octal because an octal escape ends after
  // three digits; a hexadecimal one before "day" would swallow the d and the a as digits of its
  // own. In the ASF attributes the middle number is the value's type: 0 for text, 3 for a number,
  // which must read as the same "2003".
  expectAsked(
      readingOf(kNewTags),
      {
          {"FLAC", testing::flacFile(vorbisComment(vorbis)), all},
          {"Ogg Vorbis", testing::oggFile(OggCodec::kVorbis, vorbisComment(vorbis)), all},
          {"Opus", testing::oggFile(OggCodec::kOpus, vorbisComment(vorbis)), all},
          {"MP4",
           mp4File({mp4Text("aART", {"Band"}), mp4Text("\251wrt", {"Comp"}),
                    mp4Text("\251day", {"2003-05-01T07:00:00Z"}), mp4Text("\251grp", {"Group"}),
                    mp4Freeform("com.apple.iTunes", "CATEGORY", {"Live"})}),
           all},
          {"ASF, extended content description",
           asfFile("", "",
                   {{"WM/AlbumArtist", 0, "Band"},
                    {"WM/Composer", 0, "Comp"},
                    {"WM/Year", 0, "2003"},
                    {"WM/ContentGroupDescription", 0, "Group"},
                    {"Category", 0, "Live"}}),
           all},
          {"ASF, metadata library, the year a number",
           asfFile("", "", {}, {{"WM/Composer", 0, "Comp"}},
                   {{"WM/AlbumArtist", 0, "Band"},
                    {"WM/Year", 3, "2003"},
                    {"WM/ContentGroupDescription", 0, "Group"},
                    {"CATEGORY", 0, "Live"}}),
           all},
          {"APEv2",
           concat({mpegAudio(), testing::apeTag({{"Album Artist", "Band"},
                                                 {"Composer", "Comp"},
                                                 {"Year", "2003"},
                                                 {"Grouping", "Group"},
                                                 {"Category", "Live"}})}),
           all},
          {"a container's tag without them",
           testing::flacFile(vorbisComment({"TITLE=T", "ARTIST=Ar", "MOOD=calm"})), none},
      });
}

// Where a format has more than one place for a tag, the first named wins;
// the ID3v1 year fills in when the chosen tag states none.
TEST(AskedTagsTest, PlacesTakenInTurn) {
  expectAsked(
      readingOf({"albumartist", "year"}),
      {
          {"Vorbis ALBUMARTIST before ALBUM ARTIST, written after it",
           testing::flacFile(vorbisComment({"ALBUM ARTIST=Spaced", "ALBUMARTIST=Joined"})),
           {{"Joined"}, {}}},
          {"Vorbis ALBUM ARTIST alone",
           testing::flacFile(vorbisComment({"album artist=Spaced"})),
           {{"Spaced"}, {}}},
          {"Vorbis DATE before YEAR, written after it",
           testing::flacFile(vorbisComment({"YEAR=1999", "DATE=2003-05-01"})),
           {{}, {"2003"}}},
          {"Vorbis YEAR alone",
           testing::oggFile(OggCodec::kOpus, vorbisComment({"Year=1999"})),
           {{}, {"1999"}}},
          {"TDRC before TYER and TDAT",
           Id3v2Writer(4)
               .text("TDAT", "1987")
               .text("TYER", "1999")
               .text("TDRC", "2003-05-01T10:00")
               .bytes(),
           {{}, {"2003"}}},
          {"TYER before TDAT",
           Id3v2Writer(3).text("TDAT", "1987").text("TYER", "1999").bytes(),
           {{}, {"1999"}}},
          {"TDAT alone", Id3v2Writer(3).text("TDAT", "1987").bytes(), {{}, {"1987"}}},
          {"a date of fewer than four digits states no year",
           Id3v2Writer(4).text("TDRC", "87").bytes(),
           {{}, {}}},
          {"a date not beginning with four digits states no year",
           Id3v2Writer(4).text("TDRC", "c. 1950").bytes(),
           {{}, {}}},
          {"ID3v1's year fills in",
           concat(
               {Id3v2Writer(3).text("TPE2", "Band").bytes(), mpegAudio(), yearOnlyId3v1("1975")}),
           {{"Band"}, {"1975"}}},
          {"ID3v2's year before ID3v1's",
           concat(
               {Id3v2Writer(3).text("TYER", "1999").bytes(), mpegAudio(), yearOnlyId3v1("1975")}),
           {{}, {"1999"}}},
          {"ID3v1's year fills in a FLAC's",
           concat({testing::flacFile(vorbisComment({"ALBUMARTIST=Band"})), yearOnlyId3v1("1975")}),
           {{"Band"}, {"1975"}}},
          {"a FLAC's year before ID3v1's",
           concat({testing::flacFile(vorbisComment({"DATE=2003"})), yearOnlyId3v1("1975")}),
           {{}, {"2003"}}},
          {"ID3v1's blank year states none", concat({mpegAudio(), yearOnlyId3v1("")}), {{}, {}}},
          {"ID3v1's year of other characters states none",
           concat({mpegAudio(), yearOnlyId3v1("19??")}),
           {{}, {}}},
      });

  // ID3v1 fills in the four as it always has, and of the others the year
  // alone: it has no place for the rest.
  expectAsked(readingOf({"title", "album", "artist", "genre", "albumartist", "composer", "year",
                         "grouping"}),
              {
                  {"ID3v1 alone",
                   concat({mpegAudio(), id3v1("T", "Ar", "Al", "1975", 0)}),
                   {{"T"}, {"Al"}, {"Ar"}, {"Blues"}, {}, {}, {"1975"}, {}}},
                  {"ID3v2 first, ID3v1 filling in",
                   concat({Id3v2Writer(3).text("TIT2", "V2").text("TCOM", "Comp").bytes(),
                           mpegAudio(), id3v1("T", "Ar", "Al", "1975", 0)}),
                   {{"V2"}, {"Al"}, {"Ar"}, {"Blues"}, {}, {"Comp"}, {"1975"}, {}}},
              });
}

// The values of a tag, as each format holds several: every one with
// eachValue (none twice, in the file's order), else the first.
TEST(AskedTagsTest, EveryValueOrTheFirst) {
  // One file with two answers: "every" for a reading with eachValue and "first" for one without
  // it.
  struct ValuesCase {
    const char* name;
    Bytes file;
    Asked every, first;
  };
  // The files that use this answer give the artist as A, B, A. The second A is dropped and the
  // first keeps its place, which leaves A, B.
  const Asked every = {{"A", "B"}, {"C1", "C2"}, {"x", "y"}};
  const Asked first = {{"A"}, {"C1"}, {"x"}};
  // Builds the same three frames in each encoding because the separator differs: one zero byte in
  // Latin-1 and UTF-8, two in UTF-16. There the letter A itself has a zero byte, so a search byte
  // by byte would cut letters apart.
  auto v24 = [](TextEncoding encoding) {
    return Id3v2Writer(4)
        .texts("TPE1", {"A", "B", "A"}, encoding)
        .texts("TCOM", {"C1", "C2"}, encoding)
        .userText("CATEGORY", {"x", "y"}, encoding)
        .bytes();
  };
  // User text frames whose names differ only in letter case count as one tag: "x" from the first,
  // then "y" and "x" from the second, give x, y. In the ASF case the order is that of the file,
  // not of the arguments: C1 lies in the header extension, so it precedes C2. Values separated by
  // zero are also split in ID3v2.3, while "/" never splits a name here.
  const std::vector<ValuesCase> cases = {
      {"ID3v2.4, values separated by zero, Latin-1", v24(TextEncoding::kLatin1), every, first},
      {"ID3v2.4, UTF-16, a mark before each value", v24(TextEncoding::kUtf16), every, first},
      {"ID3v2.4, UTF-16 big-endian", v24(TextEncoding::kUtf16BigEndian), every, first},
      {"ID3v2.4, UTF-8", v24(TextEncoding::kUtf8), every, first},
      {"user text frames of one name in two letter cases",
       Id3v2Writer(3)
           .text("TPE1", "A")
           .texts("TCOM", {"C1", "C2"})
           .userText("category", {"x"})
           .userText("CATEGORY", {"y", "x"})
           .bytes(),
       {{"A"}, {"C1", "C2"}, {"x", "y"}},
       {{"A"}, {"C1"}, {"x"}}},
      {"ID3v2.3's \"/\" is part of the artist's name",
       Id3v2Writer(3).text("TPE1", "AC/DC").text("TCOM", "Young/Young").bytes(),
       {{"AC/DC"}, {"Young/Young"}, {}},
       {{"AC/DC"}, {"Young/Young"}, {}}},
      {"and ID3v2.4's",
       Id3v2Writer(4).texts("TPE1", {"AC/DC", "Motörhead"}, TextEncoding::kUtf8).bytes(),
       {{"AC/DC", "Motörhead"}, {}, {}},
       {{"AC/DC"}, {}, {}}},
      {"Vorbis fields repeated",
       testing::flacFile(vorbisComment({"ARTIST=A", "COMPOSER=C1", "artist=B", "ARTIST=A",
                                        "CATEGORY=x", "Composer=C2", "category=y"})),
       every, first},
      {"Vorbis \"/\" is part of the name",
       testing::oggFile(OggCodec::kVorbis, vorbisComment({"ARTIST=AC/DC"})),
       {{"AC/DC"}, {}, {}},
       {{"AC/DC"}, {}, {}}},
      {"MP4 items of several data atoms",
       mp4File({mp4Text("\251ART", {"A", "B", "A"}), mp4Text("\251wrt", {"C1", "C2"}),
                mp4Freeform("com.apple.iTunes", "CATEGORY", {"x", "y"})}),
       every, first},
      {"ASF attributes repeated",
       // The header extension, with the metadata objects, comes first.
       asfFile("", "A", {{"WM/Composer", 0, "C2"}, {"Category", 0, "y"}, {"Category", 0, "x"}},
               {{"WM/Composer", 0, "C1"}}, {{"CATEGORY", 0, "x"}}),
       {{"A"}, {"C1", "C2"}, {"x", "y"}},
       {{"A"}, {"C1"}, {"x"}}},
      {"APEv2 values separated by zero",
       concat({mpegAudio(), testing::apeTag({{"Artist", std::string("A\0B\0A", 5)},
                                             {"Composer", std::string("C1\0C2", 5)},
                                             {"Category", std::string("x\0y", 3)}})}),
       every, first},
  };
  // The lists in "every" and "first" follow this order.
  const std::vector<std::string> names = {"artist", "composer", "category"};
  for (const ValuesCase& c : cases) {
    // The same bytes are read both ways, so the two answers can differ through eachValue alone.
    expectAsked(readingOf(names, true), {{c.name, c.file, c.every}});
    expectAsked(readingOf(names, false), {{c.name, c.file, c.first}});
  }
}

// The four tags' design reading of APEv2 stays the first of its values,
// whatever the reading.
TEST(AskedTagsTest, ApeValuesSeparatedByZeroLeaveTheFourAsTheyWere) {
  // The lengths are given because a string made from a bare literal would stop at its first zero
  // byte: "One", a zero and "Two" make 3 + 1 + 3 = 7, and "Chillwave", a zero and "Rock" make 14.
  const Bytes file =
      concat({mpegAudio(), testing::apeTag({{"Title", std::string("One\0Two", 7)},
                                            {"Album", "Al"},
                                            {"Artist", std::string("A\0B", 3)},
                                            {"Genre", std::string("Chillwave\0Rock", 14)}})});
  const std::string bytes(file.begin(), file.end());
  const FileTags plain = readFileTagsFromBytes(bytes, TagFormats::kAll);
  EXPECT_EQ(plain.title, "One");
  EXPECT_EQ(plain.artist, "A");
  // The first value alone decides. "Chillwave" names no number, and the "Rock" behind it is not
  // tried in its place.
  EXPECT_EQ(plain.genre, kNoGenre);
  // A widened reading of first values follows the same rule, so the genre's list is empty rather
  // than holding "Rock".
  EXPECT_EQ(describe(readingOf({"title", "artist", "genre"}),
                     readFileTagsFromBytes(bytes, readingOf({"title", "artist", "genre"})).asked),
            describe(readingOf({"title", "artist", "genre"}), {{"One"}, {"A"}, {}}));
  // With each value the genre is still held to the table, as genres as written are not asked for:
  // "Chillwave" is passed over and "Rock" remains.
  EXPECT_EQ(
      describe(readingOf({"title", "artist", "genre"}, true),
               readFileTagsFromBytes(bytes, readingOf({"title", "artist", "genre"}, true)).asked),
      describe(readingOf({"title", "artist", "genre"}, true),
               {{"One", "Two"}, {"A", "B"}, {"Rock"}}));
}

// A genre that names no ID3v1 number is kept, trimmed; one that does, or
// names a table genre in any letter case, reads as the table spells it.
TEST(AskedTagsTest, GenresAsWritten) {
  // Three answers for each file: the first genre as written, every genre as written, and every
  // genre when those that name no number are left out.
  struct GenreCase {
    const char* name;
    Bytes file;
    std::vector<std::string> asWritten, asWrittenEvery, everyByNumber;
  };
  // Wraps one genre text in an ID3v2.3 tag, where most of the spellings are tried.
  auto tcon = [](const std::string& value) { return Id3v2Writer(3).text("TCON", value).bytes(); };
  const std::vector<std::string> rock = {"Rock"};
  // Repeats are dropped after names are settled: "17", "Chillwave", "rock", "8", "Chillwave"
  // become Rock, Chillwave, Jazz, as "rock" is the Rock that 17 already gave. Blanks are trimmed
  // only in the as-written readings, so " 17 " is Rock there and nothing by number. ID3v1 fills in
  // for an empty genre but not for "(200)", which counts as stated. MP4's number is one above
  // ID3v1's: the bytes 0, 18 mean 17, Rock.
  const std::vector<GenreCase> cases = {
      {"a name of no number", tcon("Chillwave"), {"Chillwave"}, {"Chillwave"}, {}},
      {"trimmed", tcon("  Chillwave \t"), {"Chillwave"}, {"Chillwave"}, {}},
      {"(17)", tcon("(17)"), rock, rock, rock},
      {"17", tcon("17"), rock, rock, rock},
      {"17 between blanks", tcon(" 17 "), rock, rock, {}},
      {"(17)Rock", tcon("(17)Rock"), rock, rock, rock},
      {"(17) refined", tcon("(17)Eurorock"), rock, rock, rock},
      {"a table name in another letter case", tcon("rOCK"), rock, rock, {}},
      {"a table name with a hyphen, upper case", tcon("HIP-HOP"), {"Hip-Hop"}, {"Hip-Hop"}, {}},
      {"a table name between blanks", tcon(" jazz "), {"Jazz"}, {"Jazz"}, {}},
      {"an empty genre leaves it to ID3v1",
       concat({tcon(""), mpegAudio(), id3v1("", "", "", "", 0)}),
       {"Blues"},
       {"Blues"},
       {"Blues"}},
      {"a number past the table states no genre, and ID3v1 does not fill in",
       concat({tcon("(200)"), mpegAudio(), id3v1("", "", "", "", 0)}),
       {},
       {},
       {}},
      {"ID3v2.4 values: numbers, names and names of no number, none twice",
       Id3v2Writer(4).texts("TCON", {"17", "Chillwave", "rock", "8", "Chillwave"}).bytes(),
       rock,
       {"Rock", "Chillwave", "Jazz"},
       {"Rock", "Jazz"}},
      {"Vorbis",
       testing::flacFile(vorbisComment({"GENRE=Chillwave", "GENRE=(8)"})),
       {"Chillwave"},
       {"Chillwave", "Jazz"},
       {"Jazz"}},
      {"MP4 text", mp4File({mp4Text("\251gen", {"Chillwave"})}), {"Chillwave"}, {"Chillwave"}, {}},
      {"MP4 number", mp4File({Mp4Item{"gnre", {{0, {0, 18}}}}}), rock, rock, rock},
      {"ASF",
       asfFile("", "", {{"WM/Genre", 0, "Chillwave"}, {"WM/GenreID", 3, "17"}}),
       {"Chillwave"},
       {"Chillwave", "Rock"},
       rock},
      {"APEv2",
       concat({mpegAudio(), testing::apeTag({{"Genre", "chillwave "}})}),
       {"chillwave"},
       {"chillwave"},
       {}},
  };
  for (const GenreCase& c : cases) {
    expectAsked(readingOf({"genre"}, false, true), {{c.name, c.file, {c.asWritten}}});
    expectAsked(readingOf({"genre"}, true, true), {{c.name, c.file, {c.asWrittenEvery}}});
    // With genreAsWritten off the older rule must hold, so names such as "Chillwave", and even
    // "rOCK", give no value here.
    expectAsked(readingOf({"genre"}, true, false), {{c.name, c.file, {c.everyByNumber}}});
  }
}

// A tag of the user's own is found under its name in any letter case, also
// where the format reads a field of that name for a tag of its own.
TEST(AskedTagsTest, OwnTagNamesInAnyLetterCase) {
  // "date" is the telling name, since Vorbis and APEv2 files have a field of that name which is
  // otherwise read for the year or stands close to it.
  const TagReading reading = readingOf({"category", "conductor", "date"});
  // The date comes back whole, "2003-05-01": the cut to four digits belongs to the tag "year", not
  // to a tag the user named "date".
  const Asked all = {{"Live"}, {"Cond"}, {"2003-05-01"}};
  expectAsked(
      reading,
      {
          {"ID3v2 user text frames",
           Id3v2Writer(3)
               .userText("cAtEgOrY", {"Live"})
               .userText("Conductor", {"Cond"})
               .userText("DATE", {"2003-05-01"})
               .bytes(),
           all},
          {"Vorbis fields",
           testing::flacFile(vorbisComment({"Category=Live", "conductor=Cond", "DATE=2003-05-01"})),
           all},
          {"MP4 freeform items of iTunes, mean and name in any letter case",
           mp4File({mp4Freeform("COM.APPLE.ITUNES", "category", {"Live"}),
                    mp4Freeform("com.apple.iTunes", "CONDUCTOR", {"Cond"}),
                    mp4Freeform("com.apple.itunes", "Date", {"2003-05-01"})}),
           all},
          {"MP4 freeform items of another's are not the user's",
           mp4File({mp4Freeform("org.example", "CATEGORY", {"Live"})}),
           {{}, {}, {}}},
          {"ASF attributes",
           asfFile("", "", {{"CATEGORY", 0, "Live"}, {"Conductor", 0, "Cond"}}, {},
                   {{"date", 0, "2003-05-01"}}),
           all},
          {"APEv2 items",
           concat({mpegAudio(),
                   testing::apeTag(
                       {{"CATEGORY", "Live"}, {"conductor", "Cond"}, {"Date", "2003-05-01"}})}),
           all},
      });
  // The field read for a tag of the user's own still serves the four: a
  // conductor stands for a missing artist.
  TagReading withArtist = reading;
  // Added at the end, so that the artist's list is the last one of the answer.
  withArtist.tags.push_back("artist");
  const Bytes conducted = testing::flacFile(vorbisComment({"CONDUCTOR=Cond"}));
  const FileTags tags =
      readFileTagsFromBytes(std::string(conducted.begin(), conducted.end()), withArtist);
  // This must stop the test on a mismatch, because back() on an empty vector is undefined.
  ASSERT_EQ(tags.asked.size(), withArtist.tags.size());
  EXPECT_EQ(tags.asked.back(), std::vector<std::string>{"Cond"});
}

// Files of every format and of none, good and malformed.
std::vector<std::pair<std::string, Bytes>> sampleFiles() {
  // The names are for failure messages. Besides plain tags the list holds what the readings treat
  // differently: several values, genres with no number, empty frames, a conductor without an
  // artist, and ID3v1 tags that fill in for another tag.
  std::vector<std::pair<std::string, Bytes>> files = {
      {"v2.3", concat({Id3v2Writer(3)
                           .text("TIT2", "T")
                           .text("TALB", "Al")
                           .text("TPE1", "AC/DC")
                           .text("TCON", "(17)Rock")
                           .bytes(),
                       mpegAudio()})},
      {"v2.4 several values",
       Id3v2Writer(4).texts("TPE1", {"A", "B"}).texts("TCON", {"Chillwave", "8"}).bytes()},
      {"v2.3 band and ID3v1",
       concat({Id3v2Writer(3).text("TPE2", "Band").text("TCON", "(200)").bytes(), mpegAudio(),
               id3v1("V1", "", "Al", "1975", 0)})},
      {"v2.2", Id3v2Writer(2).text("TT2", "t").text("TCO", "Jazz").text("TCM", "Comp").bytes()},
      {"ID3v1", concat({mpegAudio(), id3v1("T", "Ar", "Al", "1975", 8)})},
      {"empty frames", Id3v2Writer(3).text("TIT2", "").text("TCON", "").bytes()},
      {"FLAC", testing::flacFile(vorbisComment(
                   {"TITLE=T", "ARTIST=A", "ARTIST=B", "GENRE=Chillwave", "GENRE=17"}))},
      {"Opus", testing::oggFile(OggCodec::kOpus, vorbisComment({"album=Al", "CONDUCTOR=Cond"}))},
      {"MP4", mp4File({mp4Text("\251nam", {"One", "Two"}), Mp4Item{"gnre", {{0, {0, 9}}}}})},
      {"ASF", asfFile("T", "Ar", {{"WM/AlbumTitle", 0, "Al"}, {"WM/GenreID", 3, "17"}})},
      {"APEv2", concat({mpegAudio(),
                        testing::apeTag({{"Title", std::string("One\0Two", 7)},
                                         {"Genre", std::string("Chillwave\0Rock", 14)}}),
                        id3v1("", "V1", "", "", 1)})},
      {"WAV INFO", testing::waveInfoFile({{"INAM", "t"}, {"IART", "a"}})},
      {"no tag", mpegAudio()},
  };
  // Adds the malformed files to the good ones, so each test that walks this list covers both.
  // Names and bytes are copied into the pairs, which own them after the two lists are gone.
  for (const auto& list : {testing::smallHostileFiles(), testing::otherFormatHostileFiles()}) {
    for (const auto& file : list) files.emplace_back(file.name, file.bytes);
  }
  return files;
}

// Turns one of the four's optional fields into the list a widened reading would give: an absent
// value becomes an empty list, while an empty but present text becomes a list holding "".
std::vector<std::string> valuesOf(const std::optional<std::string>& value) {
  return value ? std::vector<std::string>{*value} : std::vector<std::string>();
}

// A number without a name, such as kNoGenre, gives an empty list. The check comes first because
// building a std::string from a null pointer is undefined.
std::vector<std::string> valuesOfGenre(int genre) {
  const char* name = genreName(genre);
  return name ? std::vector<std::string>{name} : std::vector<std::string>();
}

// Asking for the four in another order, and for other tags beside them,
// reads the four as a reading without options does; and that reading
// asks for nothing more.
TEST(AskedTagsTest, TheFourAskedForInAnotherOrderReadAsWithoutOptions) {
  // The positions matter below: genre is 0, artist 2, title 3 and album 5, with composer at 1 and
  // category at 4 mixed in between. Change this order and the indexes in the comparison must
  // change with it.
  const TagReading reordered =
      readingOf({"genre", "composer", "artist", "title", "category", "album"});
  for (const TagFormats formats : {TagFormats::kId3, TagFormats::kAll}) {
    TagReading reading = reordered;
    reading.formats = formats;
    for (const auto& [name, file] : sampleFiles()) {
      const std::string bytes(file.begin(), file.end());
      // The answer of the call that takes only formats is the yardstick for both readings that
      // follow.
      const FileTags plain = readFileTagsFromBytes(bytes, formats);
      EXPECT_TRUE(plain.asked.empty()) << name;
      TagReading unwidened;
      unwidened.formats = formats;
      // Comparing the encoded bytes covers the four and the asked lists in one step, and gives the
      // malformed files the same strict test as the good ones.
      EXPECT_EQ(encodeFileTags(readFileTagsFromBytes(bytes, unwidened)), encodeFileTags(plain))
          << name;
      const FileTags widened = readFileTagsFromBytes(bytes, reading);
      // Stops the test before the fixed indexes below can reach past the end of a short answer.
      ASSERT_EQ(widened.asked.size(), reading.tags.size()) << name;
      EXPECT_EQ(describe(reading,
                         {widened.asked[0], widened.asked[2], widened.asked[3], widened.asked[5]}),
                describe(reading, {valuesOfGenre(plain.genre), valuesOf(plain.artist),
                                   valuesOf(plain.title), valuesOf(plain.album)}))
          << name;
      // A widened reading gives its asked tags in place of the four.
      FileTags withoutAsked = widened;
      // Once the asked lists are removed, what is left must encode like a fresh FileTags: the
      // title, album, artist and genre stay unset in a widened answer, even when those very tags
      // were asked for.
      withoutAsked.asked.clear();
      EXPECT_EQ(encodeFileTags(withoutAsked), encodeFileTags(FileTags{})) << name;
    }
  }
}

// Checks both ways of asking for nothing extra: a default reading, and one that names the four in
// their usual order. The file holds a second artist, an unnumbered genre and a user text frame,
// none of which may show in the answer.
TEST(AskedTagsTest, AReadingWithoutOptionsAsksForNothing) {
  const Bytes file = concat({Id3v2Writer(4)
                                 .texts("TPE1", {"A", "B"})
                                 .text("TCON", "Chillwave")
                                 .userText("CATEGORY", {"x"})
                                 .bytes(),
                             mpegAudio(), id3v1("", "", "", "1975", 0)});
  std::string problem;
  // The order is what keeps this reading plain. The same four names in another order, as in the
  // test before, make a widened reading that answers through the asked lists.
  const auto fourInOrder = tagListOf("title,album,artist,genre", &problem);
  ASSERT_TRUE(fourInOrder) << problem;
  TagReading named;
  named.tags = *fourInOrder;
  named.formats = TagFormats::kAll;
  TempWorkspace workspace;
  workspace.addMusicFile("f.mp3", file);
  for (const TagReading& reading : {TagReading{}, named}) {
    // Since the reading is not widened, the values arrive in the four's own fields and the asked
    // lists stay empty. The artist is "A", the first of the two in the frame.
    EXPECT_FALSE(reading.widened());
    const FileTags tags = readFileTags("c:\\test\\f.mp3", nullptr, reading);
    EXPECT_TRUE(tags.asked.empty());
    EXPECT_EQ(tags.artist, "A");
    EXPECT_EQ(tags.genre, 0);  // Chillwave names no number: ID3v1's Blues
  }
}

// Files built to strain the reading: it stays bounded as before, and
// what it records is exact.
TEST(AskedTagsHostileTest, HugeManyAndOddValues) {
  // The lists come back as category 0, artist 1 and year 2; the checks below index them by these
  // numbers.
  const TagReading reading = readingOf({"category", "artist", "year"}, true, true);
  // Ten times 2 to the 20th, or 10,485,760 bytes.
  const std::string huge(std::size_t{10} << 20, 'h');
  {
    // The unwanted huge frame comes first and the small artist frame last, so the reader must get
    // past a large frame it does not need, keep a large one it does, and still find what follows.
    const Bytes file = Id3v2Writer(3)
                           .userText("OTHER", {huge})
                           .userText("CATEGORY", {huge})
                           .text("TPE1", "A")
                           .bytes();
    const FileTags tags = readFileTagsFromBytes(std::string(file.begin(), file.end()), reading);
    ASSERT_EQ(tags.asked.size(), 3U);
    ASSERT_EQ(tags.asked[0].size(), 1U);
    // The texts are compared inside EXPECT_TRUE, as EXPECT_EQ would print both 10 MB strings on a
    // failure; the message gives the length instead.
    EXPECT_TRUE(tags.asked[0][0] == huge)
        << "a 10 MB user text frame read as " << tags.asked[0][0].size() << " bytes";
    EXPECT_EQ(tags.asked[1], std::vector<std::string>{"A"});
    EXPECT_TRUE(decodeFileTags(encodeFileTags(tags)).asked == tags.asked);
  }

  // One hundred thousand rounds put 200,000 fields into one comment block.
  constexpr int kMany = 100000;
  std::vector<std::string> fields, artists;
  for (int i = 0; i < kMany; ++i) {
    artists.push_back("Artist " + std::to_string(i));
    fields.push_back("ARTIST=" + artists.back());
    // The category repeats one value and must shrink to a single "same", while no artist repeats
    // and all must be kept. Comparing each new artist with all those before it would take about 5
    // billion comparisons, so this is the input that shows a slow check for repeats.
    fields.push_back("CATEGORY=same");
  }
  const Bytes many = testing::flacFile(vorbisComment(fields));
  for (const bool eachValue : {true, false}) {
    TagReading asked = reading;
    asked.eachValue = eachValue;
    const FileTags tags = readFileTagsFromBytes(std::string(many.begin(), many.end()), asked);
    ASSERT_EQ(tags.asked.size(), 3U);
    EXPECT_EQ(tags.asked[0], std::vector<std::string>{"same"});
    // Every artist in the file's order, or just "Artist 0". As with the huge value, a failure
    // prints the count and not the lists.
    EXPECT_TRUE(tags.asked[1] == (eachValue ? artists : std::vector<std::string>{"Artist 0"}))
        << tags.asked[1].size() << " artists";
  }
  {
    // The same artists as values of one ID3v2.4 frame, separated by zeros, where the block above
    // had a field for each.
    const Bytes manyInOneFrame = Id3v2Writer(4).texts("TPE1", artists).bytes();
    const FileTags tags =
        readFileTagsFromBytes(std::string(manyInOneFrame.begin(), manyInOneFrame.end()), reading);
    ASSERT_EQ(tags.asked.size(), 3U);
    EXPECT_TRUE(tags.asked[1] == artists) << tags.asked[1].size() << " artists";
  }

  // Ten digits that name no real year: the rule looks only at the first four characters being
  // digits, so "0000" is expected and must not be taken for a missing year.
  const std::string zeros = "0000000000";
  // Control characters, a tab and line breaks inside a value must come back unchanged from each
  // format. There is no zero byte among them, since a zero would separate values.
  const std::string odd = std::string("a\x01\x1f\x7f\tb\nc\rd");
  expectAsked(
      reading,
      {
          {"TDRC",
           Id3v2Writer(4).text("TDRC", zeros).userText("CATEGORY", {odd}).bytes(),
           {{odd}, {}, {"0000"}}},
          {"ID3v1", concat({mpegAudio(), yearOnlyId3v1("0000")}), {{}, {}, {"0000"}}},
          {"Vorbis",
           testing::flacFile(vorbisComment({"DATE=" + zeros, "CATEGORY=" + odd, "ARTIST=" + odd})),
           {{odd}, {odd}, {"0000"}}},
          {"MP4",
           mp4File(
               {mp4Text("\251day", {zeros}), mp4Freeform("com.apple.iTunes", "CATEGORY", {odd})}),
           {{odd}, {}, {"0000"}}},
          {"ASF",
           asfFile("", odd, {{"WM/Year", 0, zeros}, {"Category", 0, odd}}),
           {{odd}, {odd}, {"0000"}}},
          {"APEv2",
           concat({mpegAudio(), testing::apeTag({{"Year", zeros}, {"Category", odd}})}),
           {{odd}, {}, {"0000"}}},
      });
}

// Every malformed file of the corpus, read asking for every tag there is
// and one of the user's own, each value, genres as written: no crash, a
// list for each tag, and the lists survive the trip from a reader.
TEST(AskedTagsHostileTest, MalformedFilesReadWithEveryOption) {
  // Built from the reader's own lists of names, so a tag added to either of them is covered here
  // without a change to the test.
  std::vector<std::string> names = kFourTags;
  names.insert(names.end(), kKnownExtraTags.begin(), kKnownExtraTags.end());
  names.push_back("category");
  for (const TagFormats formats : {TagFormats::kId3, TagFormats::kAll}) {
    const TagReading reading = readingOf(names, true, true, formats);
    for (const auto& [name, file] : sampleFiles()) {
      const FileTags tags = readFileTagsFromBytes(std::string(file.begin(), file.end()), reading);
      // The number of lists depends on the reading, not on the file: one that is cut short or has
      // no tag still answers with a list for each name.
      EXPECT_EQ(tags.asked.size(), names.size()) << name;
      // Encodes and decodes whatever was read, so odd bytes taken from malformed files are put
      // through the round trip too.
      const FileTags again = decodeFileTags(encodeFileTags(tags));
      EXPECT_TRUE(again.asked == tags.asked && again.title == tags.title &&
                  again.genre == tags.genre)
          << name;
    }
  }
}

// The order is title, album, artist, which are of one type: arguments swapped by mistake would
// still compile.
FileTags tagsOf(std::optional<std::string> title, std::optional<std::string> album,
                std::optional<std::string> artist, int genre, Asked asked) {
  FileTags tags;
  tags.title = std::move(title);
  tags.album = std::move(album);
  tags.artist = std::move(artist);
  tags.genre = genre;
  tags.asked = std::move(asked);
  return tags;
}

// An absent text prints as none without quotes and an empty one as "", so the two cannot be
// confused in a comparison. The genre prints as its number.
std::string describe(const FileTags& tags) {
  auto show = [](const std::optional<std::string>& text) {
    return text ? shown(*text) : std::string("none");
  };
  std::string text = "title " + show(tags.title) + ", album " + show(tags.album) + ", artist " +
                     show(tags.artist) + ", genre " + std::to_string(tags.genre) + ", asked";
  for (const auto& values : tags.asked) {
    text += " [";
    // Values longer than 64 bytes are cut and marked with "...", which keeps the case with a 1 MB
    // value printable.
    for (const std::string& value : values)
      text += shown(value.size() > 64 ? value.substr(0, 64) + "..." : value) + " ";
    text += "]";
  }
  return text;
}

TEST(AskedTagsEncodingTest, AskedValuesSurviveTheTripFromAReader) {
  // The pairs that an encoding could easily blur are all here: an absent text beside an empty one,
  // no lists at all beside one empty list, and an empty value beside an empty list. The others
  // hold a zero byte inside a value, with its length of 11 given so that the literal is not cut,
  // bytes that are not valid UTF-8, and a value of 1 MB.
  const FileTags cases[] = {
      tagsOf("T", std::nullopt, "", 17, {}),
      tagsOf(std::nullopt, std::nullopt, std::nullopt, kNoGenre, {{}}),
      tagsOf("T", "Al", "Ar", 0, {{"a"}, {}, {"", "b"}}),
      tagsOf(std::nullopt, "", std::nullopt, 255,
             {{std::string("zero\0inside", 11), "\xFF\xFE", "\x01\n"}, {}}),
      tagsOf("T", std::nullopt, std::nullopt, kNoGenre,
             {{std::string(std::size_t{1} << 20, 'x')}, {"y"}}),
  };
  for (const FileTags& tags : cases) {
    EXPECT_EQ(describe(decodeFileTags(encodeFileTags(tags))), describe(tags));
    // The four's bytes come first, as they were before there were others.
    FileTags four = tags;
    four.asked.clear();
    // Encoded with no asked lists, this is the beginning that the full encoding must share byte
    // for byte.
    const std::string fourBytes = encodeFileTags(four);
    EXPECT_EQ(encodeFileTags(tags).substr(0, fourBytes.size()), fourBytes) << describe(tags);
  }
}

// A reader that dies half-way leaves a piece of an answer: no piece reads
// as an asked value, and only the piece that ends where the four end
// reads as anything at all.
TEST(AskedTagsEncodingTest, APieceOfAnEncodingReadsAsNoTags) {
  // Small, yet with a list of several values, an empty list and an empty value, so the cuts below
  // fall at each kind of boundary in the encoding.
  const FileTags tags = tagsOf("T", "Al", "Ar", 17, {{"a", "bc"}, {}, {"", "d"}});
  const std::string bytes = encodeFileTags(tags);
  FileTags four = tags;
  four.asked.clear();
  // The one cut that leaves a complete encoding: a piece of this length is exactly what the four
  // give when nothing more was asked for.
  const std::size_t fourLength = encodeFileTags(four).size();
  // The whole length is left out, as it would decode to the full answer and not to a piece.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const FileTags piece = decodeFileTags(bytes.substr(0, length));
    EXPECT_EQ(describe(piece), describe(length == fourLength ? four : FileTags{}))
        << length << " bytes";
  }
  // Bytes left over at the end spoil the answer as well: one extra zero, and not even the four are
  // taken from it.
  EXPECT_EQ(describe(decodeFileTags(bytes + '\0')), describe(FileTags{}));
  // Counts larger than what follows them.
  for (const std::uint32_t count : {0xFFFFFFFFU, 3U}) {
    std::string lying = encodeFileTags(four);
    // Appends the four raw bytes of the count where the asked lists would begin, with nothing
    // after them. Both counts must be refused: 3 is merely untrue, while 0xFFFFFFFF would ask for
    // over 4 billion lists if it were used to reserve room.
    lying.append(reinterpret_cast<const char*>(&count), sizeof count);
    EXPECT_EQ(describe(decodeFileTags(lying)), describe(FileTags{})) << count;
  }
}

TEST(AskedTagsEncodingTest, ReadingsSurviveTheTripToAReader) {
  // Fills the reading to both limits, with kMostTags names of kLongestTagName characters each.
  // Numbering from 100 keeps the ending at three digits for the first 900 names, so the lengths
  // stay equal and no two names are the same.
  std::vector<std::string> most;
  for (std::size_t i = 0; i < kMostTags; ++i)
    most.push_back(std::string(kLongestTagName - 3, 'n') + std::to_string(100 + i));
  // The options appear without tags, tags without options, and both together, so no part of the
  // encoding can lean on another being present.
  const TagReading readings[] = {
      TagReading{},
      readingOf({}, true, false, TagFormats::kId3),
      readingOf({}, false, true),
      readingOf({"year"}),
      readingOf({"genre", "title", "my-own_tag2"}, true, true),
      readingOf(most, true, false, TagFormats::kId3),
  };
  for (const TagReading& reading : readings) {
    const auto again = decodeTagReading(encodeTagReading(reading));
    // Stops here on a failed decoding, because the lines below look inside the optional.
    ASSERT_TRUE(again) << reading.description();
    EXPECT_EQ(again->formats, reading.formats) << reading.description();
    EXPECT_EQ(again->tags, reading.tags) << reading.description();
    EXPECT_EQ(again->eachValue, reading.eachValue) << reading.description();
    EXPECT_EQ(again->genreAsWritten, reading.genreAsWritten) << reading.description();
  }

  // The loop runs up to and including kMostTags, which makes one name more than the limit.
  std::string tooMany = "a--";
  for (std::size_t i = 0; i <= kMostTags; ++i) tooMany += ",t" + std::to_string(i);
  // Apart from the empty and the shortened text, these fail over the list of names: no comma
  // before it, an empty name, a comma at the end, a capital letter, a name given twice, a space, a
  // name one character too long, and one name too many. Each must be refused as a whole, not read
  // in part.
  for (const std::string& bytes :
       {std::string(), std::string("ae"), std::string("ae-x"), std::string("ae-,"),
        std::string("ae-,year,"), std::string("ae-,Year"), std::string("ae-,year,year"),
        std::string("ae-,a b"), std::string("ae-,") + std::string(kLongestTagName + 1, 'n'),
        tooMany}) {
    EXPECT_FALSE(decodeTagReading(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace kestro
