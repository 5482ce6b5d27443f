// A catalogue of the tags a person chose (--tags), of every value
// (--each-value) and of genres as written (--genre-as-written): what it
// records, and what a start asking for another set does with it.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/database_wrapper.h"
#include "catalogue/recorded_tags.h"
#include "testing/container_writer.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::Bytes;
using testing::concat;
using testing::Id3v2Writer;
using testing::mpegAudio;
using testing::TempWorkspace;
using testing::vorbisComment;
using Rows = std::vector<std::string>;

// A TXXX frame's body: UTF-8, the description, then the value.
Bytes userText(const std::string& description, const std::string& value) {
  Bytes body{3};
  body.insert(body.end(), description.begin(), description.end());
  body.push_back(0);
  body.insert(body.end(), value.begin(), value.end());
  return body;
}

TagReading readingOf(std::vector<std::string> tags, bool eachValue = false, bool genreAsWritten = false) {
  TagReading reading;
  reading.tags = std::move(tags);
  reading.eachValue = eachValue;
  reading.genreAsWritten = genreAsWritten;
  return reading;
}

// Restores the reading every other test expects.
struct ReadingForTest {
  explicit ReadingForTest(const TagReading& reading) { setTagReading(reading); }
  ~ReadingForTest() { setTagReading(TagReading()); }
};

Rows valuesOf(const std::string& tag) {
  return testing::queryRows("SELECT f.filename, t.value FROM \"tag_" + tag +
                            "\" t JOIN files f ON f.key=t.fileId ORDER BY f.key, t.key");
}

void addLibrary(TempWorkspace& workspace) {
  workspace.addMusicFile("a.mp3", concat({Id3v2Writer(4)
                                              .text("TIT2", "Aurora")
                                              .text("TPE1", std::string("Nordlys\0Fjord", 13))
                                              .text("TCON", std::string("Rock\0Shoegaze", 13))
                                              .text("TDRC", "1999-04-01")
                                              .raw("TXXX", userText("Mood", "calm"))
                                              .raw("TXXX", userText("my-tag", "x"))
                                              .bytes(),
                                          mpegAudio()}));
  workspace.addMusicFile("b.mp3", concat({Id3v2Writer(3)
                                              .text("TIT2", "Metro")
                                              .text("TPE1", "AC/DC")
                                              .text("TCON", "(13)")
                                              .text("TYER", "2003")
                                              .bytes(),
                                          mpegAudio()}));
}

}  // namespace

// The chosen tags become tables and the files' tag lists follow the
// chosen order; the user's own names (one with "-") are tables too.
TEST(TagSetTest, TheChosenTagsAreRecordedInTheirOrder) {
  TempWorkspace workspace;
  addLibrary(workspace);
  const ReadingForTest reading(readingOf({"year", "title", "artist", "genre", "mood", "my-tag"}, true, true));
  testing::buildCatalogue();

  EXPECT_EQ(testing::queryRows("SELECT filename, tags FROM files ORDER BY key"),
            (Rows{"a.mp3|(null),year,title,artist,genre,mood,my-tag", "b.mp3|(null),year,title,artist,genre"}));
  EXPECT_EQ(valuesOf("year"), (Rows{"a.mp3|1999", "b.mp3|2003"}));
  EXPECT_EQ(valuesOf("artist"), (Rows{"a.mp3|Nordlys", "a.mp3|Fjord", "b.mp3|AC/DC"}));
  EXPECT_EQ(valuesOf("genre"), (Rows{"a.mp3|Rock", "a.mp3|Shoegaze", "b.mp3|Pop"}));
  EXPECT_EQ(valuesOf("mood"), (Rows{"a.mp3|calm"}));
  EXPECT_EQ(valuesOf("my-tag"), (Rows{"a.mp3|x"}));
  EXPECT_TRUE(testing::queryRows("SELECT name FROM sqlite_master WHERE name='tag_album'").empty());
  EXPECT_EQ(testing::queryRows("SELECT tags, eachValue, genreAsWritten FROM KestroTagSet"),
            (Rows{"year,title,artist,genre,mood,my-tag|1|1"}));
}

// Without the switches the catalogue is the one it has always been: the
// first values of the four tags, a genre only by its number, and no word
// of a tag set.
TEST(TagSetTest, WithoutTheSwitchesTheCatalogueIsAsEver) {
  TempWorkspace workspace;
  addLibrary(workspace);
  testing::buildCatalogue();

  EXPECT_EQ(valuesOf("artist"), (Rows{"a.mp3|Nordlys", "b.mp3|AC/DC"}));
  EXPECT_EQ(valuesOf("genre"), (Rows{"a.mp3|Rock", "b.mp3|Pop"}));
  EXPECT_EQ(testing::queryRows("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' ORDER BY name"),
            (Rows{"KestroConfig", "KestroFileState", "files", "tag_artist", "tag_artist_by_file",
                  "tag_artist_by_value", "tag_genre", "tag_genre_by_file", "tag_genre_by_value", "tag_title",
                  "tag_title_by_file", "tag_title_by_value"}));
}

// A start asking for another set: without --refresh the catalogue is
// rebuilt, saying so; with it, every file is read again and keeps its key,
// and the catalogue ends as a rebuild with that set makes it, also when
// going back to the four tags.
TEST(TagSetTest, AnotherSetIsReadIntoTheCatalogueOrRebuilt) {
  TempWorkspace workspace;
  addLibrary(workspace);
  testing::buildCatalogue();
  const auto keys = "SELECT key, filename FROM files ORDER BY key";
  const Rows keysBefore = testing::queryRows(keys);
  auto refresh = [] {
    return testing::captureStandardError([] {
      DatabaseWrapper wrapper(CurrentCatalogue::kRefresh);
      EXPECT_TRUE(wrapper.ok()) << wrapper.failure();
    });
  };
  auto rebuiltWith = [](const TagReading& reading) {
    const ReadingForTest using_(reading);
    std::filesystem::rename("files.db", "kept.db");
    testing::buildCatalogue();
    const Rows rebuilt = testing::catalogueWithoutKeys();
    std::filesystem::rename("kept.db", "files.db");
    return rebuilt;
  };
  const TagReading chosen = readingOf({"title", "year", "mood"}, true);

  std::string switched, again;
  Rows refreshed;
  {
    const ReadingForTest reading(chosen);
    switched = refresh();
    again = refresh();
    refreshed = testing::catalogueWithoutKeys();
  }
  EXPECT_NE(switched.find("kestro: files.db was built with the tags title,album,artist,genre, not "
                          "title,year,mood, every value; reading every file's tags again into it\n"),
            std::string::npos)
      << switched;
  EXPECT_EQ(again.find("reading every file"), std::string::npos) << again;
  EXPECT_EQ(testing::queryRows(keys), keysBefore);
  EXPECT_EQ(refreshed, rebuiltWith(chosen));

  const std::string back = refresh();
  EXPECT_NE(back.find("not title,album,artist,genre; reading every file's tags again into it\n"), std::string::npos)
      << back;
  EXPECT_EQ(testing::queryRows(keys), keysBefore);
  EXPECT_EQ(testing::catalogueWithoutKeys(), rebuiltWith(TagReading()));

  const ReadingForTest reading(readingOf({"artist"}));
  const std::string rebuilt = testing::buildCatalogue();
  EXPECT_NE(rebuilt.find("kestro: files.db was built with the tags title,album,artist,genre, not artist; "
                         "rebuilding it\n"),
            std::string::npos)
      << rebuilt;
  EXPECT_EQ(testing::queryRows("SELECT filename, tags FROM files ORDER BY key"),
            (Rows{"a.mp3|(null),artist", "b.mp3|(null),artist"}));
}

// A catalogue built reading every format keeps doing so when another set
// is read into it by a start that does not ask for every format: its FLAC
// files keep their own tags.
TEST(TagSetTest, AnotherSetReadIntoACatalogueOfEveryFormatReadsEveryFormat) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.flac", testing::flacFile(vorbisComment({"TITLE=Native", "DATE=1987"})));
  setTagFormats(TagFormats::kAll);
  testing::buildCatalogue();
  setTagFormats(TagFormats::kId3);
  const ReadingForTest reading(readingOf({"title", "year"}));
  const std::string trace = testing::captureStandardError([] {
    DatabaseWrapper wrapper(CurrentCatalogue::kRefresh);
    EXPECT_TRUE(wrapper.ok()) << wrapper.failure();
  });

  EXPECT_NE(trace.find("reading every file's tags again into it\n"), std::string::npos) << trace;
  EXPECT_EQ(valuesOf("title"), Rows{"a.flac|Native"});
  EXPECT_EQ(valuesOf("year"), Rows{"a.flac|1987"});
  EXPECT_EQ(testing::queryRows("SELECT formats FROM KestroReading"), Rows{"all formats"});
}

}  // namespace kestro
