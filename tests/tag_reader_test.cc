#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/genre_names.h"
#include "catalogue/tag_reader.h"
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

std::string describe(const FileTags& tags) {
  auto show = [](const Text& text) { return text ? "\"" + *text + "\"" : std::string("none"); };
  return "title " + show(tags.title) + ", album " + show(tags.album) + ", artist " +
         show(tags.artist) + ", genre " + std::to_string(tags.genre);
}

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
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("f.mp3", c.file);
    EXPECT_EQ(describe(readFileTags("c:\\test\\f.mp3")), describe(c.expected)) << c.name;
  }
}

TEST(TagReaderTest, MergesId3v1IntoMissingFramesAndFallsBackForArtist) {
  struct Case {
    const char* name;
    Bytes file;
    FileTags expected;
  };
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

TEST(TagReaderTest, GenreIsTheFirstEntryThatIsANumberOrAName) {
  struct Case {
    const char* genreText;
    int version;
    int v1Genre;  // -1: no ID3v1 tag
    int expected;
  };
  const Case cases[] = {
      {"(17)", 3, -1, 17},
      {"17", 4, -1, 17},
      {"Rock", 3, -1, 17},
      {"(17)Rock", 3, -1, 17},
      {"200", 4, -1, 200},
      // TagLib drops a v2.3 "(n)" that names no genre; either way no genre.
      {"(200)", 3, -1, kNoGenre},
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
    if (c.v1Genre >= 0) file = concat({file, testing::id3v1(v1("", "", "", c.v1Genre))});
    workspace.addMusicFile("f.mp3", file);
    EXPECT_EQ(readFileTags("c:\\test\\f.mp3").genre, c.expected) << "TCON \"" << c.genreText << "\"";
  }
}

TEST(TagReaderTest, GenreNamesKeepTheirTraditionalSpelling) {
  EXPECT_STREQ(genreName(0), "Blues");
  EXPECT_STREQ(genreName(141), "Christian Rock ");
  EXPECT_STREQ(genreName(147), "Synthpop");
  EXPECT_EQ(genreName(148), nullptr);
  EXPECT_EQ(genreName(-1), nullptr);
  EXPECT_EQ(genreNumberOfName("Synthpop"), 147);
}

}  // namespace
}  // namespace kestro
