// Reading every format: each container's own tag first, then ID3, then an
// APEv2 tag at the end or a WAV file's INFO list; mapped as ID3 is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "catalogue/database_wrapper.h"
#include "tags/tag_reader.h"
#include "testing/container_writer.h"
#include "testing/hostile_files.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::ApeItem;
using testing::Bytes;
using testing::concat;
using testing::Id3v1Fields;
using testing::Id3v2Writer;
using testing::mp4File;
using testing::mp4Freeform;
using testing::Mp4Item;
using testing::mp4Text;
using testing::mpegAudio;
using testing::OggCodec;
using testing::TempWorkspace;
using testing::vorbisComment;
using Text = std::optional<std::string>;

// Puts the four fields into one string, so a failed comparison shows them all at once. A text that
// is missing prints as none without quotes and an empty one as "", which keeps the two apart: many
// cases below turn on exactly that difference.
std::string describe(const FileTags& tags) {
  auto show = [](const Text& text) { return text ? "\"" + *text + "\"" : std::string("none"); };
  return "title " + show(tags.title) + ", album " + show(tags.album) + ", artist " +
         show(tags.artist) + ", genre " + std::to_string(tags.genre);
}

// Takes title, artist, album, while FileTags lists title, album, artist. An empty string leaves
// that field for nobody to fill from, and a genre of 255 records none, so a case can supply just
// the ID3v1 fields it is about. Year and comment stay empty.
Bytes id3v1(const std::string& title, const std::string& artist, const std::string& album, int genre) {
  Id3v1Fields fields;
  fields.title = title;
  fields.artist = artist;
  fields.album = album;
  fields.genre = genre;
  return testing::id3v1(fields);
}

// Copies the characters without a terminating zero, so the result can be joined to other bytes as
// a file signature or a chunk id.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One file and what reading it should give. The fields of `expected` are in the order title,
// album, artist, genre; {} is a default FileTags, used where nothing should be read. `name` is
// held as a pointer, so it has to be a string literal or something else that outlives the case.
struct Case {
  const char* name;
  Bytes file;
  FileTags expected;
};

// Each case read from a file on disk and from its bytes in memory, which
// must agree.
void expectAllFormats(const std::vector<Case>& cases) {
  // A fresh workspace for each case keeps one file from being seen by the next. The file is named
  // f, without an extension, so its format has to be told from its bytes. The case's name is added
  // to a failure, as the loop would otherwise not show which file it was.
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("f", c.file);
    EXPECT_EQ(describe(readFileTags("c:\\test\\f", nullptr, TagFormats::kAll)), describe(c.expected)) << c.name;
    // Built from a pair of iterators, so zero bytes inside the file are kept and the length is
    // that of the file.
    const std::string bytes(c.file.begin(), c.file.end());
    EXPECT_EQ(describe(readFileTagsFromBytes(bytes, TagFormats::kAll)), describe(c.expected)) << c.name;
  }
}

// Numbers of the ID3v1 genre list. Blues being 0 makes it a useful value to expect: a reader that
// took 0 for "no genre" would fail the cases that use it.
const int kRock = 17, kJazz = 8, kBlues = 0, kPop = 13;

// The order tried for a text is the Vorbis comment, then ID3v1, and for an artist the album
// artist, conductor and composer after that. So a file with ALBUMARTIST=Band and an ID3v1 artist
// gives the ID3v1 artist, not Band.
TEST(AllFormatsTest, FlacVorbisComments) {
  // Carries an artist as well as a title, so that the cases with a Vorbis comment also show that
  // nothing leaks from ID3v2: with TITLE=Native alone, the expected artist is none although this
  // tag has one.
  const Bytes id3Title = Id3v2Writer(3).text("TIT2", "From ID3").text("TPE1", "ID3 Artist").bytes();
  // Two kinds of emptiness are told apart here: vorbisComment({}) is a comment without fields,
  // which still keeps the ID3v2 tag from being used, while flacFile({}) has no comment and lets
  // ID3 be read. For genres, Chillwave is skipped and (8) gives 8 before Rock is reached; 200 is a
  // number, so it is recorded as it is and the ID3v1 byte is not consulted.
  expectAllFormats({
      {"the four fields",
       testing::flacFile(vorbisComment({"TITLE=T", "ALBUM=Al", "ARTIST=Ar", "GENRE=Rock"})),
       {"T", "Al", "Ar", kRock}},
      {"keys in any letter case, first of several values",
       testing::flacFile(vorbisComment({"title=First", "Title=Second", "aRtIsT=A1", "ARTIST=A2"})),
       {"First", std::nullopt, "A1", kNoGenre}},
      {"a value present but empty keeps ID3v1 from filling it",
       concat({testing::flacFile(vorbisComment({"ALBUM=", "TITLE=T"})), id3v1("V1 Title", "V1 Artist", "V1 Album", 1)}),
       {"T", "", "V1 Artist", 1}},
      {"ID3v1 fills in, and its artist comes before the album artist",
       concat({testing::flacFile(vorbisComment({"ALBUMARTIST=Band"})), id3v1("V1 Title", "V1 Artist", "", 255)}),
       {"V1 Title", std::nullopt, "V1 Artist", kNoGenre}},
      {"album artist, then conductor, then composer",
       testing::flacFile(vorbisComment({"COMPOSER=Comp", "CONDUCTOR=Cond", "ALBUMARTIST=Band"})),
       {std::nullopt, std::nullopt, "Band", kNoGenre}},
      {"conductor before composer",
       testing::flacFile(vorbisComment({"COMPOSER=Comp", "CONDUCTOR=Cond"})),
       {std::nullopt, std::nullopt, "Cond", kNoGenre}},
      {"genre: the first value that is a number or a name",
       testing::flacFile(vorbisComment({"GENRE=Chillwave", "GENRE=(8)", "GENRE=Rock"})),
       {std::nullopt, std::nullopt, std::nullopt, kJazz}},
      {"genre: no value qualifies, the ID3v1 byte fills in",
       concat({testing::flacFile(vorbisComment({"GENRE=Chillwave"})), id3v1("", "", "", kBlues)}),
       {std::nullopt, std::nullopt, std::nullopt, kBlues}},
      {"genre: a number past the names records none, and ID3v1 does not fill in",
       concat({testing::flacFile(vorbisComment({"GENRE=200"})), id3v1("", "", "", kBlues)}),
       {std::nullopt, std::nullopt, std::nullopt, 200}},
      {"a field without '=' and an unknown key are passed over",
       testing::flacFile(vorbisComment({"TITLE", "MOOD=calm", "TITLE=T"})),
       {"T", std::nullopt, std::nullopt, kNoGenre}},
      {"invalid UTF-8 becomes U+FFFD",
       testing::flacFile(vorbisComment({"TITLE=Caf\xE9"})),
       {"Caf\xEF\xBF\xBD", std::nullopt, std::nullopt, kNoGenre}},
      {"an ID3v2 tag before the stream: the Vorbis comment comes first",
       concat({id3Title, testing::flacFile(vorbisComment({"TITLE=Native"}))}),
       {"Native", std::nullopt, std::nullopt, kNoGenre}},
      {"an empty Vorbis comment is still the file's tag",
       concat({id3Title, testing::flacFile(vorbisComment({}))}),
       {}},
      {"no Vorbis comment: ID3 as without the switch",
       concat({id3Title, testing::flacFile({})}),
       {"From ID3", std::nullopt, "ID3 Artist", kNoGenre}},
      {"no Vorbis comment: an APEv2 tag at the end is not the container's",
       concat({testing::flacFile({}), testing::apeTag({{"Title", "Ape"}})}),
       {}},
  });
}

// Writers that miscount a block's length leave FLAC files that other
// readers read whole: a comment longer than its block says is read by its
// own lengths, and a block before it that is longer than it says does not
// hide it.
TEST(AllFormatsTest, FlacBlocksLongerThanTheirHeadersSay) {
  using testing::FlacBlock;
  using testing::flacStream;
  // The same comment serves the cases with a miscounted block, so finding all four fields shows it
  // was read to its end and not just up to the declared length.
  const Bytes comment = vorbisComment({"TITLE=T", "ALBUM=Al", "ARTIST=Ar", "GENRE=Rock"});
  const FileTags four{"T", "Al", "Ar", kRock};
  // Takes the block by value and changes the copy, so one block can be used in several cases. The
  // body is left whole: the header's count alone is altered.
  auto declared = [](FlacBlock block, std::size_t length) {
    block.declaredLength = length;
    return block;
  };
  // Declares a length `missing` bytes below the real one; shortBy(padding, 1) says 63 for a body
  // of 64. `missing` must not exceed the body's size, as the unsigned subtraction would wrap round
  // to a huge length.
  auto shortBy = [&](const FlacBlock& block, std::size_t missing) {
    return declared(block, block.body.size() - missing);
  };
  // The first member is the FLAC block type: 4 is a Vorbis comment and 1 is padding. When the
  // padding is declared five bytes short, a reader that trusts it finds zeros where the next
  // header should be, which read as a block of type 0 and length 0.
  const FlacBlock commentBlock{4, comment}, padding{1, Bytes(64, 0)};
  // Type 2 is an application block, whose body starts with a four-character id, here kstr. The
  // body is 43 bytes; declared nine short, it ends after "with", and " the file" stands where the
  // next block header is expected.
  const FlacBlock application{2, bytesOf("kstrsettings the player keeps with the file")};
  Bytes points;  // a seek table: sample, byte offset and samples of each point
  // Each point takes 8 + 8 + 2 = 18 bytes, the size FLAC gives a seek point, so the table is 54
  // bytes. Declaring it 18 short leaves 36, exactly two points: the declared length looks right in
  // itself, and the third point is what follows it. That point starts with sample 882000 in eight
  // bytes, so its first four are zero and pass for an empty block of type 0.
  for (std::uint64_t point = 0; point < 3; ++point) {
    testing::putBigEndian(points, point * 441000, 8);
    testing::putBigEndian(points, point * 100000, 8);
    testing::putBigEndian(points, 4096, 2);
  }
  const FlacBlock seekTable{3, points};
  // Where the picture's header says it ends, its data reads as a PADDING
  // block flagged the last, of a length that fits the file.
  Bytes pixels(200, 0x5A);
  // 0x81 is the last-block flag 0x80 with type 1, padding, and the next three bytes are a length
  // of 16. A reader that believed it would take the metadata to end there and never reach the
  // comment behind the picture.
  const Bytes lookalike = {0x81, 0x00, 0x00, 0x10};
  // The offset goes with the 80 in shortBy(picture, 80) below: 200 - 80 = 120, so the declared end
  // of the picture falls exactly on these four bytes. Change the size of the pixels, this offset
  // or the 80 and the other two must follow. The header and its 16 bytes end at pixel 140, still
  // inside the picture.
  std::copy(lookalike.begin(), lookalike.end(), pixels.begin() + 120);
  const FlacBlock picture{6, testing::flacPicture("image/png", pixels)};
  const Bytes id3Title = Id3v2Writer(3).text("TIT2", "From ID3").bytes();
  // Bytes that begin like a comment block, whose lengths do not hold together.
  const FlacBlock notAComment{
      2, {'k', 's', 't', 'r', 0x84, 0, 0, 12, 4, 0, 0, 0, 'v', 'e', 'n', 'd', 9, 0, 0, 0}};
  // In notAComment, 0x84 is the last-block flag with type 4 and the length 12 covers the bytes
  // that follow: a vendor length of 4, "vend", and a field count of 9 with no room for any field.
  // A search for a lost comment block that settled for the header would stop there, and the title
  // of the ID3 tag would not be read.
  expectAllFormats({
      {"a comment block that says it is empty", flacStream({padding, declared(commentBlock, 0)}),
       four},
      {"a comment block that ends inside its vendor string",
       flacStream({padding, declared(commentBlock, 10)}), four},
      {"a comment block that ends inside its first field",
       flacStream({padding, declared(commentBlock, 30)}), four},
      {"a comment rewritten longer in place, its block's length and the padding after it left",
       flacStream({shortBy(commentBlock, 12), padding}), four},
      {"padding a byte longer than it says", flacStream({shortBy(padding, 1), commentBlock}), four},
      {"padding five bytes longer than it says", flacStream({shortBy(padding, 5), commentBlock}),
       four},
      {"an application block longer than it says",
       flacStream({shortBy(application, 9), commentBlock}), four},
      {"a seek table a point longer than it says",
       flacStream({shortBy(seekTable, 18), commentBlock}), four},
      {"a picture longer than it says, ending where its data looks like the last block",
       flacStream({shortBy(picture, 80), commentBlock, padding}), four},
      {"a block longer than it says and no comment block: ID3, past bytes that begin like one",
       concat({id3Title, flacStream({notAComment, shortBy(padding, 5)})}),
       {"From ID3", std::nullopt, std::nullopt, kNoGenre}},
  });
}

TEST(AllFormatsTest, OggVorbisAndOpus) {
  const Bytes id3Title = Id3v2Writer(3).text("TIT2", "From ID3").bytes();
  // An Ogg page holds at most 255 segments of 255 bytes, 65025 in all, so a field of 70000 bytes
  // cannot fit on one page and the comment packet has to be put together from several.
  const std::string picture(70000, 'p');
  Bytes cut = testing::oggFile(OggCodec::kVorbis, vorbisComment({"TITLE=Before", "COMMENT=" + picture, "ALBUM=After"}));
  // The long field is nearly the whole file, so half of it ends inside COMMENT: the title before
  // it is complete and the album after it is gone. Moving the fields about would change what the
  // case expects.
  cut.resize(cut.size() / 2);
  // The last case and the one before it use the same altered stream. With an ID3v2 tag in front
  // its title is read; without one there is nothing to fall back on and the result is empty.
  expectAllFormats({
      {"Vorbis", testing::oggFile(OggCodec::kVorbis, vorbisComment({"TITLE=T", "ARTIST=Ar", "GENRE=Jazz"})),
       {"T", std::nullopt, "Ar", kJazz}},
      {"Opus", testing::oggFile(OggCodec::kOpus, vorbisComment({"album=Al", "GENRE=13"})),
       {std::nullopt, "Al", std::nullopt, kPop}},
      {"Speex", testing::oggFile(OggCodec::kSpeex, vorbisComment({"ARTIST=Ar"})),
       {std::nullopt, std::nullopt, "Ar", kNoGenre}},
      {"FLAC in Ogg", testing::oggFile(OggCodec::kFlac, vorbisComment({"TITLE=T", "GENRE=Rock"})),
       {"T", std::nullopt, std::nullopt, kRock}},
      {"a comment packet over several pages",
       testing::oggFile(OggCodec::kOpus, vorbisComment({"COMMENT=" + picture, "TITLE=Late"})),
       {"Late", std::nullopt, std::nullopt, kNoGenre}},
      {"a comment packet cut short keeps the fields before the cut", cut,
       {"Before", std::nullopt, std::nullopt, kNoGenre}},
      {"an ID3v2 tag before the first page: the Vorbis comment comes first",
       concat({id3Title, testing::oggFile(OggCodec::kVorbis, vorbisComment({"TITLE=Native"}))}),
       {"Native", std::nullopt, std::nullopt, kNoGenre}},
      {"an ID3v2 tag before a stream without comments: ID3",
       [&] {
         Bytes other = testing::oggFile(OggCodec::kOpus, vorbisComment({"TITLE=T"}));
         // The first page has a 27-byte header and one byte of segment table, so its packet starts
         // at 28. Changing the O of OpusHead makes the codec unknown, while the page structure and
         // all lengths stay as they were.
         other[28] = 'X';
         return concat({id3Title, other});
       }(),
       {"From ID3", std::nullopt, std::nullopt, kNoGenre}},
      {"not a codec with Vorbis comments",
       [] {
         Bytes other = testing::oggFile(OggCodec::kOpus, vorbisComment({"TITLE=T"}));
         other[28] = 'X';  // the identification packet's first byte
         return other;
       }(),
       {}},
  });
}

TEST(AllFormatsTest, Mp4Items) {
  // A gnre item holds the ID3v1 number plus one in two big-endian bytes, so Rock is stored as 0,
  // 18 and must be read as 17. That is why a stored 0 names no genre instead of Blues, which is
  // stored as 1.
  const Mp4Item gnreRock{"gnre", {{0, {0, kRock + 1}}}};
  expectAllFormats({
      {"the four items",
       mp4File({mp4Text("\xA9nam", {"T"}), mp4Text("\xA9" "alb", {"Al"}), mp4Text("\xA9" "ART", {"Ar"}),
                mp4Text("\xA9gen", {"Jazz"})}),
       {"T", "Al", "Ar", kJazz}},
      {"gnre holds the number plus one", mp4File({gnreRock}), {std::nullopt, std::nullopt, std::nullopt, kRock}},
      {"©gen comes before gnre, when it names a genre",
       mp4File({gnreRock, mp4Text("\xA9gen", {"Jazz"})}),
       {std::nullopt, std::nullopt, std::nullopt, kJazz}},
      {"©gen that names no genre leaves it to gnre",
       mp4File({mp4Text("\xA9gen", {"Chillwave"}), gnreRock}),
       {std::nullopt, std::nullopt, std::nullopt, kRock}},
      {"gnre 0 names no genre", mp4File({Mp4Item{"gnre", {{0, {0, 0}}}}}), {}},
      {"first of several data atoms, empty values recorded",
       mp4File({mp4Text("\xA9nam", {"One", "Two"}), mp4Text("\xA9" "alb", {""})}),
       {"One", "", std::nullopt, kNoGenre}},
      {"album artist before composer",
       mp4File({mp4Text("\xA9wrt", {"Comp"}), mp4Text("aART", {"Band"})}),
       {std::nullopt, std::nullopt, "Band", kNoGenre}},
      {"composer", mp4File({mp4Text("\xA9wrt", {"Comp"})}), {std::nullopt, std::nullopt, "Comp", kNoGenre}},
      {"iTunes' freeform CONDUCTOR: after the album artist",
       mp4File({mp4Freeform("com.apple.iTunes", "CONDUCTOR", {"Cond"}), mp4Text("aART", {"Band"})}),
       {std::nullopt, std::nullopt, "Band", kNoGenre}},
      {"iTunes' freeform CONDUCTOR: before the composer, in any letter case",
       mp4File({mp4Text("\xA9wrt", {"Comp"}), mp4Freeform("COM.APPLE.ITUNES", "Conductor", {"Cond", "Second"})}),
       {std::nullopt, std::nullopt, "Cond", kNoGenre}},
      {"a freeform item of another mean or name is no conductor, nor is freeform ARTIST an artist",
       mp4File({mp4Freeform("org.example", "CONDUCTOR", {"X"}), mp4Freeform("com.apple.iTunes", "ARTIST", {"Y"}),
                mp4Freeform("com.apple.iTunes", "CONDUCTORS", {"Z"}), mp4Text("\xA9wrt", {"Comp"})}),
       {std::nullopt, std::nullopt, "Comp", kNoGenre}},
      {"a freeform item without its name atom is passed over",
       [] {
         // The name and mean are those that would be accepted, so the missing name atom is the one
         // thing that can keep Cond from becoming the artist.
         Mp4Item nameless = mp4Freeform("com.apple.iTunes", "CONDUCTOR", {"Cond"});
         nameless.freeformName = "";
         Bytes file = mp4File({nameless});
         // The "name" atom renamed: the item has a mean and data only.
         const std::string marker = "name";
         // Finds the first "name" anywhere in the file, so neither an earlier atom nor a text
         // before it may contain those letters.
         const auto at = std::search(file.begin(), file.end(), marker.begin(), marker.end());
         // Overwrites one letter instead of removing the atom. The sizes of the atoms around it
         // stay right, and the reader meets an unknown atom named xame.
         if (at != file.end()) *at = 'x';
         return file;
       }(),
       {}},
      {"an ID3v2 tag before an MP4 file: read by ID3, as the file's offsets no longer hold",
       concat({Id3v2Writer(3).text("TIT2", "From ID3").bytes(), mp4File({mp4Text("\xA9nam", {"T"})})}),
       {"From ID3", std::nullopt, std::nullopt, kNoGenre}},
      {"an image item is passed over", mp4File({Mp4Item{"covr", {{13, Bytes(300, 0xFF)}}}, mp4Text("\xA9nam", {"T"})}),
       {"T", std::nullopt, std::nullopt, kNoGenre}},
  });
}

TEST(AllFormatsTest, ApeTags) {
  // The explicit length 7 is needed to keep both values: built from the literal alone, the string
  // would end at the zero after One. The 2 marks the cover as a binary item, not a text. There is
  // an album artist but no artist, so Band is the artist unless ID3v1 has one.
  const Bytes apeFields = testing::apeTag({{"Title", std::string("One\0Two", 7)},
                                           {"ALBUM", "Al"},
                                           {"Cover Art (Front)", "jpeg", 2},
                                           {"Album Artist", "Band"},
                                           {"Genre", "Rock"}});
  // A signature and 60 zero bytes, 64 in all: enough to be taken for Monkey's Audio, with no audio
  // to decode. The size is used again below to find an item in the tag behind it.
  const Bytes monkeys = concat({bytesOf("MAC "), Bytes(60, 0)});
  // The 131-byte tag is 32 bytes of header, items of 17, 17 and 33 bytes, and 32 of footer. An
  // ID3v1 tag would begin 128 bytes before the end, at byte 3 of this tag, which is the TAG of
  // APETAGEX. The genre of 19 letters is there to reach that length; altering any of the three
  // items breaks the coincidence.
  expectAllFormats({
      {"Monkey's Audio: first of several values, binary items passed over, album artist",
       concat({monkeys, apeFields}), {"One", "Al", "Band", kRock}},
      {"WavPack with an ID3v1 tag after the APEv2 tag",
       concat({bytesOf("wvpk"), Bytes(60, 0), testing::apeTag({{"artist", "Ar"}}), id3v1("V1 Title", "", "V1 Album", kBlues)}),
       {"V1 Title", "V1 Album", "Ar", kBlues}},
      {"AlbumArtist spelt as one word",
       concat({monkeys, testing::apeTag({{"AlbumArtist", "Band"}})}),
       {std::nullopt, std::nullopt, "Band", kNoGenre}},
      {"an empty value is recorded", concat({monkeys, testing::apeTag({{"Title", ""}})}),
       {"", std::nullopt, std::nullopt, kNoGenre}},
      {"a tag of 131 bytes: the \"TAG\" of its header stands where an ID3v1 tag would begin",
       concat({mpegAudio(), testing::apeTag({{"Title", "One"}, {"Artist", "Ar"}, {"Genre", std::string(19, 'x')}})}),
       {"One", std::nullopt, "Ar", kNoGenre}},
      {"MP3 without ID3v2: the APEv2 tag at its end",
       concat({mpegAudio(), apeFields, id3v1("", "V1 Artist", "", 255)}), {"One", "Al", "V1 Artist", kRock}},
      {"MP3 with ID3v2: the ID3v2 tag, and not the APEv2 tag",
       concat({Id3v2Writer(3).text("TIT2", "From ID3").bytes(), mpegAudio(), apeFields}),
       {"From ID3", std::nullopt, std::nullopt, kNoGenre}},
      {"a tag at the start (header, no footer) of a Monkey's Audio file",
       concat({testing::apeTagWithoutFooter({{"Title", "Lead"}, {"Genre", "Jazz"}}), monkeys}),
       {"Lead", std::nullopt, std::nullopt, kJazz}},
      {"a tag at the start with header and footer, before MP3 audio",
       concat({testing::apeTag({{"Artist", "Ar"}}), mpegAudio(), id3v1("V1 Title", "", "", 255)}),
       {"V1 Title", std::nullopt, "Ar", kNoGenre}},
      {"the tag at the end comes before the one at the start",
       concat({testing::apeTagWithoutFooter({{"Title", "Start"}}), monkeys, testing::apeTag({{"Title", "End"}})}),
       {"End", std::nullopt, std::nullopt, kNoGenre}},
      {"a FLAC stream after a tag at the start: its Vorbis comment",
       concat({testing::apeTagWithoutFooter({{"Title", "Ape"}}), testing::flacFile(vorbisComment({"TITLE=Native"}))}),
       {"Native", std::nullopt, std::nullopt, kNoGenre}},
      {"a footer at the start begins no tag",
       [] {
         const Bytes tag = testing::apeTag({{"Title", "T"}});
         // The last 32 bytes of the tag are its footer. It has the same signature as a header and
         // differs by a flag, so the signature alone must not be enough to start a tag there.
         return concat({Bytes(tag.end() - 32, tag.end()), mpegAudio()});
       }(),
       {}},
      {"a tag at the start whose size is larger than the file",
       [] {
         Bytes lying = concat({testing::apeTagWithoutFooter({{"Title", "T"}}), mpegAudio()});
         // The size is little-endian in bytes 12 to 15 of the header, so setting byte 14 adds
         // 0x7F0000, over eight million bytes, far more than a few frames of audio.
         lying[14] = 0x7F;
         return lying;
       }(),
       {}},
      {"a footer whose size is larger than the file",
       [] {
         Bytes lying = concat({mpegAudio(), testing::apeTag({{"Title", "T"}})});
         // The footer is the last 32 bytes and its size field starts 12 bytes in, that is, 20
         // before the end. With its two low bytes set, the size is at least 65535.
         lying[lying.size() - 20] = 0xFF;
         lying[lying.size() - 19] = 0xFF;
         return lying;
       }(),
       {}},
      {"an item whose length runs past the tag keeps the items before it",
       [&] {
         Bytes lying = concat({monkeys, testing::apeTag({{"Title", "T"}, {"Album", "Al"}})});
         // The second item's value length, just after the first item.
         lying[monkeys.size() + 32 + 8 + 6 + 1] = 0xFF;
         return lying;
       }(),
       {"T", std::nullopt, std::nullopt, kNoGenre}},
  });
}

TEST(AllFormatsTest, WaveInfoList) {
  // The first text is ten bytes, counting the zero and the junk after it, hence the explicit
  // length. A lone 0xE9 at the end is not valid UTF-8, so here it is read as Latin-1 and becomes
  // C3 A9; in a Vorbis comment the same byte becomes U+FFFD.
  expectAllFormats({
      {"the four chunks",
       testing::waveInfoFile({{"INAM", "T"}, {"IPRD", "Al"}, {"IART", "Ar"}, {"IGNR", "Jazz"}}),
       {"T", "Al", "Ar", kJazz}},
      {"text up to the first zero byte; UTF-8, else Latin-1",
       testing::waveInfoFile({{"INAM", std::string("Caf\xC3\xA9\0junk", 10)}, {"IART", "Caf\xE9"}}),
       {"Caf\xC3\xA9", std::nullopt, "Caf\xC3\xA9", kNoGenre}},
      {"an empty chunk is an empty value, which ID3v1 does not fill",
       concat({testing::waveInfoFile({{"INAM", ""}}), id3v1("V1 Title", "V1 Artist", "", 255)}),
       {"", std::nullopt, "V1 Artist", kNoGenre}},
      {"an ID3 chunk comes first",
       [] {
         Bytes file = testing::waveInfoFile({{"INAM", "Info"}});
         const Bytes tag = Id3v2Writer(3).text("TIT2", "From ID3").bytes();
         // Writes just the low byte of the little-endian chunk size, so the tag has to stay below
         // 256 bytes, as one short title does. The id is in lower case, the other spelling in use
         // besides "ID3 ".
         Bytes chunk = concat({bytesOf("id3 "), Bytes{static_cast<std::uint8_t>(tag.size()), 0, 0, 0}, tag});
         // RIFF chunks start at even offsets. The pad byte is added after the size was written,
         // because it is not counted in it.
         if (tag.size() % 2 != 0) chunk.push_back(0);
         file.insert(file.end(), chunk.begin(), chunk.end());
         // Done last, when the file has its final length; otherwise the added chunk would lie
         // outside the RIFF chunk. The size leaves out the eight bytes of the RIFF id and of the
         // size itself, and goes in little-endian from byte 4.
         const std::size_t riffSize = file.size() - 8;
         for (int i = 0; i < 4; ++i) file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riffSize >> (8 * i));
         return file;
       }(),
       {"From ID3", std::nullopt, std::nullopt, kNoGenre}},
  });
}

TEST(AllFormatsTest, AsfHeader) {
  using testing::asfFile;
  // The lists passed to asfFile are the extended description, then the metadata and metadata
  // library objects. The number in each entry is its ASF data type: 0 is text, 3 a DWORD and 5 a
  // WORD. An empty title or author counts as none and lets ID3v1 fill it, but an empty
  // WM/AlbumTitle is a recorded empty value. The value of 40000 letters takes 80000 bytes in
  // UTF-16, more than a 16-bit length can say.
  expectAllFormats({
      {"title, author, album, genre",
       asfFile("T", "Ar", {{"WM/AlbumTitle", 0, "Al"}, {"WM/Genre", 0, "Jazz"}}), {"T", "Al", "Ar", kJazz}},
      {"WM/Genre first, WM/GenreID after it, as text or as a number",
       asfFile("", "", {{"WM/GenreID", 3, "17"}, {"WM/Genre", 0, "Chillwave"}}),
       {std::nullopt, std::nullopt, std::nullopt, kRock}},
      {"names in any letter case; album artist before composer; empty texts of the description are none",
       asfFile("", "", {{"wm/composer", 0, "Comp"}, {"WM/ALBUMARTIST", 0, "Band"}, {"WM/AlbumTitle", 0, ""}}),
       {std::nullopt, "", "Band", kNoGenre}},
      {"ID3v1 fills in",
       concat({asfFile("T", "", {}), id3v1("V1 Title", "V1 Artist", "V1 Album", kBlues)}),
       {"T", "V1 Album", "V1 Artist", kBlues}},
      {"texts of length 0, not even their terminator, as writers leave those they have none of",
       concat({asfFile(std::nullopt, std::nullopt, {{"WM/AlbumArtist", 0, "Band"}}),
               id3v1("V1 Title", "", "V1 Album", kBlues)}),
       {"V1 Title", "V1 Album", "Band", kBlues}},
      {"album artist and composer kept in the header extension's objects",
       asfFile("", "", {}, {{"WM/Composer", 0, "Comp"}}, {{"WM/AlbumArtist", 0, "Band"}}),
       {std::nullopt, std::nullopt, "Band", kNoGenre}},
      {"a name's values in the order of their objects: the extension comes first here",
       asfFile("", "", {{"WM/AlbumTitle", 0, "Extended"}}, {{"wm/albumtitle", 0, "Metadata"}},
               {{"WM/AlbumTitle", 0, "Library"}}),
       {std::nullopt, "Metadata", std::nullopt, kNoGenre}},
      {"WM/Genre that names no genre, then WM/GenreID as a WORD in the library",
       asfFile("", "", {{"WM/Genre", 0, "Chillwave"}}, {}, {{"WM/GenreID", 5, "8"}}),
       {std::nullopt, std::nullopt, std::nullopt, kJazz}},
      {"a library value longer than 64 KiB",
       asfFile("", "", {}, {}, {{"WM/AlbumTitle", 0, std::string(40000, 'a')}}),
       {std::nullopt, std::string(40000, 'a'), std::nullopt, kNoGenre}},
      {"an ID3v2 tag before an ASF file: read by ID3",
       concat({Id3v2Writer(3).text("TIT2", "From ID3").bytes(), asfFile("T", "Ar", {})}),
       {"From ID3", std::nullopt, std::nullopt, kNoGenre}},
      {"an object whose size runs past the header",
       [] {
         Bytes lying = asfFile("T", "Ar", {});
         // The header object takes 30 bytes, and two objects follow with 24-byte headers and
         // bodies of 80 and 54. After the 16-byte GUID of the next object comes its little-endian
         // size, whose fourth byte is index 231. Setting it to 0x7F makes the object about two
         // billion bytes long.
         lying[30 + 24 + 80 + 24 + 54 + 16 + 3] = 0x7F;  // the content description's size
         return lying;
       }(),
       {}},
  });
}

// Without the switch, the tags of other formats are not read at all: every
// file reads as it always has.
TEST(AllFormatsTest, WithoutTheSwitchOnlyId3IsRead) {
  const Bytes v1 = id3v1("V1 Title", "V1 Artist", "V1 Album", kBlues);
  // The FLAC file has ALBUM= on purpose: with every format read, that empty value would keep ID3v1
  // out, as an earlier test shows. Getting V1 Album here proves the Vorbis comment was not looked
  // at.
  const Case cases[] = {
      {"FLAC", concat({testing::flacFile(vorbisComment({"TITLE=T", "ALBUM="})), v1}),
       {"V1 Title", "V1 Album", "V1 Artist", kBlues}},
      {"Ogg", testing::oggFile(OggCodec::kVorbis, vorbisComment({"TITLE=T"})), {}},
      {"MP4", mp4File({mp4Text("\xA9nam", {"T"})}), {}},
      {"APEv2 on MP3", concat({mpegAudio(), testing::apeTag({{"Title", "T"}})}), {}},
      {"WAV INFO", testing::waveInfoFile({{"INAM", "T"}}), {}},
      {"ASF", testing::asfFile("T", "Ar", {}), {}},
      {"ID3v2 before Ogg", concat({Id3v2Writer(3).text("TIT2", "From ID3").bytes(),
                                   testing::oggFile(OggCodec::kVorbis, vorbisComment({"TITLE=T"}))}),
       {"From ID3", std::nullopt, std::nullopt, kNoGenre}},
      {"APEv2 at the start", concat({testing::apeTagWithoutFooter({{"Title", "T"}}), mpegAudio()}), {}},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("f", c.file);
    // Leaves the formats argument out, so this also checks that reading ID3 alone is the default.
    EXPECT_EQ(describe(readFileTags("c:\\test\\f")), describe(c.expected)) << c.name;
  }
}

// The catalogue says which reading built it; a start that asks for every
// format rebuilds one built without, and one built with is used by either.
TEST(AllFormatsTest, TheCatalogueRemembersItsReading) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.flac", testing::flacFile(vorbisComment({"ARTIST=Nordlys"})));
  testing::buildCatalogue();
  // The file has a Vorbis comment and no ID3 tag, so an ID3 reading stores no tags for it. This is
  // the state that the later build has to change.
  EXPECT_EQ(testing::queryRows("SELECT count(*) FROM files WHERE tags IS NULL"), std::vector<std::string>{"1"});
  const auto sqliteTables = "SELECT name FROM sqlite_master WHERE name='KestroReading'";
  // A catalogue read for ID3 alone has no KestroReading table, so its absence stands for that
  // reading and no row says so.
  EXPECT_TRUE(testing::queryRows(sqliteTables).empty());

  setTagFormats(TagFormats::kAll);
  // Three starts in turn: the first has to rebuild, the second finds what it asks for, and the
  // third asks for less than the catalogue holds and must leave it be. Their order matters, since
  // each works on the files.db the one before it left.
  const std::string rebuilt = testing::buildCatalogue();
  const std::string reused = testing::buildCatalogue();
  // The setting outlives this call and would carry over to later tests, so it is put back before
  // the test ends.
  setTagFormats(TagFormats::kId3);
  const std::string reusedWithout = testing::buildCatalogue();

  EXPECT_NE(rebuilt.find("kestro: files.db was built without --all-formats; rebuilding it\n"), std::string::npos)
      << rebuilt;
  // Runs after the start that asked for ID3 alone, so finding the artist also shows that this
  // start did not throw away what the full reading had stored.
  EXPECT_EQ(testing::queryRows("SELECT f.filename, t.value FROM tag_artist t JOIN files f ON f.key=t.fileId"),
            std::vector<std::string>{"a.flac|Nordlys"});
  EXPECT_EQ(testing::queryRows("SELECT formats FROM KestroReading"), std::vector<std::string>{"all formats"});
  EXPECT_EQ(testing::queryRows("SELECT version FROM KestroConfig"), std::vector<std::string>{"256"});
  // The traces are searched for createTables as the sign of a rebuild; neither of the two later
  // starts may show it.
  for (const std::string& trace : {reused, reusedWithout}) {
    EXPECT_EQ(trace.find("createTables"), std::string::npos) << trace;
  }
}

// A start with --all-formats and --refresh on a catalogue built without it
// reads only the files that read differently, keeping every key, and ends
// as a rebuild reading every format would.
TEST(AllFormatsTest, SwitchingOnWithRefreshReadsTheOtherFormatsIntoTheCatalogue) {
  TempWorkspace workspace;
  const Bytes id3Title = Id3v2Writer(3).text("TIT2", "From ID3").bytes();
  // The four files cover the ways a reading can change: a.mp3 reads the same, b.flac goes from its
  // ID3 title to its Vorbis one, and c.mp3 and d.m4a have tags where none were found before.
  workspace.addMusicFile("a.mp3", concat({Id3v2Writer(3).text("TIT2", "Plain").text("TCON", "Jazz").bytes(), mpegAudio()}));
  workspace.addMusicFile("b.flac", concat({id3Title, testing::flacFile(vorbisComment({"TITLE=Native", "GENRE=Rock"}))}));
  workspace.addMusicFile("c.mp3", concat({mpegAudio(), testing::apeTag({{"Title", "Ape"}})}));
  workspace.addMusicFile("d.m4a", mp4File({mp4Text("\xA9nam", {"Items"})}));
  testing::buildCatalogue();
  const auto keys = "SELECT key, filename FROM files ORDER BY key";
  // Selects the key of the title row along with its value. Had a.mp3 been read again and its row
  // replaced by an equal one under a new key, the value alone would not show it.
  const auto titleRowOfA = "SELECT t.key, t.value FROM tag_title t JOIN files f ON f.key=t.fileId WHERE f.filename='a.mp3'";
  const std::vector<std::string> keysBefore = testing::queryRows(keys);
  const std::vector<std::string> titleRowBefore = testing::queryRows(titleRowOfA);

  setTagFormats(TagFormats::kAll);
  // The wrapper is destroyed when the inner function returns, so the catalogue is closed again
  // before the trace is looked at or the queries run.
  auto refresh = [] {
    return testing::captureStandardError([] {
      DatabaseWrapper wrapper(CurrentCatalogue::kRefresh);
      EXPECT_TRUE(wrapper.ok()) << wrapper.failure();
    });
  };
  const std::string switched = refresh();
  // A second refresh with the same setting finds the catalogue already marked as read for all
  // formats, so it must not announce the switch again.
  const std::string again = refresh();
  // This and the queries after it must come before files.db is removed, as they record the
  // refreshed catalogue that the rebuilt one is compared with.
  const std::vector<std::string> refreshed = testing::catalogueWithoutKeys();
  const std::vector<std::string> titles = testing::queryRows(
      "SELECT f.filename, t.value FROM tag_title t JOIN files f ON f.key=t.fileId ORDER BY f.key");
  const std::vector<std::string> genres = testing::queryRows(
      "SELECT f.filename, t.value FROM tag_genre t JOIN files f ON f.key=t.fileId ORDER BY f.key");
  const std::vector<std::string> keysAfter = testing::queryRows(keys);
  const std::vector<std::string> titleRowAfter = testing::queryRows(titleRowOfA);
  const std::vector<std::string> reading = testing::queryRows("SELECT formats FROM KestroReading");
  // Removing the file makes the next build start from nothing, with the full reading still set. It
  // is the yardstick for the refreshed catalogue.
  std::filesystem::remove("files.db");
  testing::buildCatalogue();
  const std::vector<std::string> rebuilt = testing::catalogueWithoutKeys();
  setTagFormats(TagFormats::kId3);

  EXPECT_NE(switched.find("kestro: files.db was built without --all-formats; reading the tags of the other "
                          "formats into it\n"),
            std::string::npos)
      << switched;
  // No createTables means the switch was made inside the existing catalogue; together with the
  // unchanged keys below, that is what sets it apart from a rebuild.
  EXPECT_EQ(switched.find("createTables"), std::string::npos) << switched;
  EXPECT_EQ(again.find("--all-formats"), std::string::npos) << again;
  EXPECT_EQ(titles, (std::vector<std::string>{"a.mp3|Plain", "b.flac|Native", "c.mp3|Ape", "d.m4a|Items"}));
  EXPECT_EQ(genres, (std::vector<std::string>{"a.mp3|Jazz", "b.flac|Rock"}));
  EXPECT_EQ(keysAfter, keysBefore);
  EXPECT_EQ(titleRowAfter, titleRowBefore);
  EXPECT_EQ(reading, std::vector<std::string>{"all formats"});
  // Compared without keys, since a rebuild may number its rows differently from a catalogue that
  // was changed in place.
  EXPECT_EQ(refreshed, rebuilt);
}

// A refresh without the switch of a catalogue built with it reads new and
// changed files as the catalogue's other files were read.
TEST(AllFormatsTest, ARefreshKeepsTheReadingTheCatalogueWasBuiltWith) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.flac", testing::flacFile(vorbisComment({"ARTIST=Nordlys"})));
  setTagFormats(TagFormats::kAll);
  testing::buildCatalogue();
  setTagFormats(TagFormats::kId3);
  // Added after the build and after the setting went back to ID3, so the refresh meets it as a new
  // file while the setting alone would not find its artist.
  workspace.addMusicFile("b.flac", testing::flacFile(vorbisComment({"ARTIST=Fjord"})));
  const std::string trace = testing::captureStandardError([] {
    DatabaseWrapper wrapper(CurrentCatalogue::kRefresh);
    EXPECT_TRUE(wrapper.ok()) << wrapper.failure();
  });
  // Leaves the setting at ID3 for the tests that follow, whatever the refresh did with it.
  setTagFormats(TagFormats::kId3);

  EXPECT_NE(trace.find("kestro: files.db was built with --all-formats; its new and changed files are read "
                       "the same way\n"),
            std::string::npos)
      << trace;
  // Fjord can come from the Vorbis comment alone, so its row shows that the catalogue's recorded
  // reading won over the current setting.
  EXPECT_EQ(testing::queryRows("SELECT f.filename, t.value FROM tag_artist t JOIN files f ON f.key=t.fileId "
                               "ORDER BY f.key"),
            (std::vector<std::string>{"a.flac|Nordlys", "b.flac|Fjord"}));
  EXPECT_EQ(testing::queryRows("SELECT formats FROM KestroReading"), std::vector<std::string>{"all formats"});
}

// What a refresh switching to every format relies on: a file said to read
// the same either way does. And the point of asking: an MP3 file with its
// ID3v2 tag is not read again.
TEST(AllFormatsTest, AFileSaidToReadTheSameEitherWayDoes) {
  const Bytes id3Title = Id3v2Writer(3).text("TIT2", "From ID3").bytes();
  const Bytes v1 = id3v1("V1 Title", "V1 Artist", "", kBlues);
  // The flag is the answer expected from mayReadDifferentlyWithAllFormats; `expected` is left
  // empty, as this test does not use it. True means that the file may read differently, not that
  // it does: FLAC without a comment after an ID3v2 tag gives the ID3 title either way, yet is
  // answered true. False is a promise, and MP4 after an ID3v2 tag gets it because ID3 is read
  // there in both cases.
  const std::pair<Case, bool> said[] = {
      {{"MP3 with ID3v2 and ID3v1", concat({id3Title, mpegAudio(), v1}), {}}, false},
      {{"MP3 with ID3v1 alone", concat({mpegAudio(), v1}), {}}, false},
      {{"an empty file", {}, {}}, false},
      {{"MP4 after an ID3v2 tag", concat({id3Title, mp4File({mp4Text("\xA9nam", {"T"})})}), {}}, false},
      {{"FLAC after an ID3v2 tag", concat({id3Title, testing::flacFile({})}), {}}, true},
      {{"Ogg after an ID3v2 tag", concat({id3Title, testing::oggFile(OggCodec::kOpus, vorbisComment({}))}), {}}, true},
      {{"MP3 with an APEv2 tag before ID3v1", concat({mpegAudio(), testing::apeTag({{"Title", "T"}}), v1}), {}}, true},
      {{"an APEv2 tag at the start", concat({testing::apeTagWithoutFooter({{"Title", "T"}}), mpegAudio()}), {}}, true},
      {{"WAV", testing::waveInfoFile({{"INAM", "T"}}), {}}, true},
      {{"ASF", testing::asfFile("T", "", {}), {}}, true},
  };
  for (const auto& [c, differently] : said) {
    TempWorkspace workspace;
    workspace.addMusicFile("f", c.file);
    EXPECT_EQ(mayReadDifferentlyWithAllFormats("c:\\test\\f"), differently) << c.name;
  }
  std::vector<testing::HostileFile> files = testing::otherFormatHostileFiles();
  // The returned list lives until the loop ends, so its files can be moved out of it instead of
  // copied.
  for (auto& file : testing::smallHostileFiles()) files.push_back(std::move(file));
  for (const auto& [c, differently] : said) files.push_back({c.name, c.file});
  for (const auto& file : files) {
    TempWorkspace workspace;
    workspace.addMusicFile("f", file.bytes);
    // An answer of true promises nothing and costs a refresh just one more reading, so those files
    // are passed over. For the rest both readings must agree, because a refresh would leave such a
    // file unread and a difference would stay in the catalogue unnoticed.
    if (mayReadDifferentlyWithAllFormats("c:\\test\\f")) continue;
    EXPECT_EQ(describe(readFileTags("c:\\test\\f", nullptr, TagFormats::kAll)), describe(readFileTags("c:\\test\\f")))
        << file.name;
  }
}

}  // namespace
}  // namespace kestro
