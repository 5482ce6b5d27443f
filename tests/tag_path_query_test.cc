#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <thread>

#include "catalogue/database_wrapper.h"
#include "tests/test_support.h"
#include "views/tag_path_query.h"

namespace kestro {
namespace {

using testing::concat;
using testing::Id3v2Writer;
using testing::TempWorkspace;
using Names = std::vector<std::string>;

struct Listing {
  Names files;
  Names directories;
};

Listing list(const std::string& path) {
  TagPathQuery query(path);
  Listing listing;
  for (auto file = query.nextFile(); !file.empty(); file = query.nextFile()) {
    listing.files.push_back(file);
  }
  for (auto tag = query.firstDirectory(); !tag.empty(); tag = query.nextDirectory()) {
    listing.directories.push_back(tag);
  }
  return listing;
}

std::string show(const Names& names) {
  std::string text;
  for (const auto& name : names) text += "[" + name + "]";
  return text;
}

class TagPathQueryTest : public ::testing::Test {
 protected:
  // a.mp3 (title, artist=Foo, genre=Rock), b.mp3 (title, album=X), c.txt.
  void SetUp() override {
    workspace_.addMusicFile("a.mp3",
                            Id3v2Writer(3).text("TIT2", "A").text("TPE1", "Foo").text("TCON", "(17)").bytes());
    workspace_.addMusicFile("b.mp3", Id3v2Writer(3).text("TIT2", "B").text("TALB", "X").bytes());
    workspace_.addMusicFile("c.txt", {'c'});
    testing::captureStandardError([&] { wrapper_ = std::make_unique<DatabaseWrapper>(); });
    ASSERT_TRUE(wrapper_->ok()) << wrapper_->failure();
  }
  void TearDown() override {
    testing::captureStandardError([&] { wrapper_.reset(); });
  }

  void expectListings(const std::vector<std::pair<std::string, Listing>>& cases) {
    for (const auto& [path, expected] : cases) {
      const Listing actual = list(path);
      EXPECT_EQ(show(actual.files), show(expected.files)) << "files of " << path;
      EXPECT_EQ(show(actual.directories), show(expected.directories)) << "directories of " << path;
    }
  }

  TempWorkspace workspace_;
  std::unique_ptr<DatabaseWrapper> wrapper_;
};

TEST_F(TagPathQueryTest, PathsSelectFilesAndFurtherTags) {
  const Names allTags{"album", "artist", "genre", "title"};
  expectListings({
      {"", {{"a.mp3", "b.mp3", "c.txt"}, allTags}},
      {"\\", {{"a.mp3", "b.mp3", "c.txt"}, allTags}},
      {"\\artist", {{"a.mp3"}, {"genre", "title"}}},
      {"\\artist=Foo\\genre", {{"a.mp3"}, {"title"}}},
      {"\\artist=foo", {{}, {}}},
      {"\\title\\album", {{"b.mp3"}, {}}},
      {"\\nosuchtag", {{}, {}}},
      {"\\artist=", {{"a.mp3"}, {"genre", "title"}}},
      {"\\=Foo", {{}, {}}},
      {"\\artist\\artist", {{"a.mp3"}, {"genre", "title"}}},
      {"\\Artist", {{"a.mp3"}, {"artist", "genre", "title"}}},
      {"\\ARTIST=Foo", {{"a.mp3"}, {"artist", "genre", "title"}}},
      {"\\\\artist\\\\", {{"a.mp3"}, {"genre", "title"}}},
      {"\\genre=Rock\\title\\artist=Foo", {{"a.mp3"}, {}}},
      {"\\title\\nosuchtag", {{}, {}}},
      {"\\title", {{"a.mp3", "b.mp3"}, {"album", "artist", "genre"}}},
  });
}

TEST_F(TagPathQueryTest, HostileSegmentsNeverReachTheStatementText) {
  expectListings({
      {"\\artist=Foo' OR '1'='1", {{}, {}}},
      {"\\artist\" OR 1=1 --", {{}, {}}},
      {"\\files", {{}, {}}},
      {"\\title; DROP TABLE files", {{}, {}}},
      {"\\tag_title", {{}, {}}},
      {"\\%", {{}, {}}},
      {"\\_itle", {{}, {}}},
  });
  EXPECT_EQ(list("").files.size(), 3u);
}

TEST_F(TagPathQueryTest, OlderCataloguesWithoutIndexesGiveTheSameListings) {
  sqlite3_exec(catalogueConnection().handle(),
               "DROP INDEX tag_title_by_value; DROP INDEX tag_artist_by_value;"
               "DROP INDEX tag_genre_by_value; DROP INDEX tag_album_by_value;"
               "DROP INDEX tag_title_by_file; DROP INDEX tag_artist_by_file;"
               "DROP INDEX tag_genre_by_file; DROP INDEX tag_album_by_file;",
               nullptr, nullptr, nullptr);
  expectListings({
      {"\\artist=Foo\\genre", {{"a.mp3"}, {"title"}}},
      {"\\title", {{"a.mp3", "b.mp3"}, {"album", "artist", "genre"}}},
  });
}

// Tag rows out of key order, and a second row of one tag for one file, as
// another program may write them: several segments name each file once, in
// key order, with or without indexes; a single segment names a file once
// per row.
TEST_F(TagPathQueryTest, SeveralSegmentsNameEachFileOnceInKeyOrder) {
  sqlite3_exec(catalogueConnection().handle(),
               "INSERT INTO tag_genre (fileId,value) VALUES (2,'Rock'),(1,'Rock');"
               "DELETE FROM tag_title; INSERT INTO tag_title (fileId,value) VALUES (2,'B'),(1,'A')",
               nullptr, nullptr, nullptr);
  for (const char* dropIndexes :
       {"", "DROP INDEX tag_genre_by_value; DROP INDEX tag_genre_by_file;"
            "DROP INDEX tag_title_by_value; DROP INDEX tag_title_by_file;"}) {
    sqlite3_exec(catalogueConnection().handle(), dropIndexes, nullptr, nullptr, nullptr);
    expectListings({
        {"\\genre=Rock\\title", {{"a.mp3", "b.mp3"}, {"album", "artist"}}},
        {"\\title\\genre=Rock", {{"a.mp3", "b.mp3"}, {"album", "artist"}}},
        {"\\genre\\title", {{"a.mp3", "b.mp3"}, {"album", "artist"}}},
        {"\\genre=Rock\\genre=Rock", {{"a.mp3", "b.mp3"}, {"album", "artist", "title"}}},
    });
  }
  // Without the indexes now, in the order the rows were added.
  expectListings({{"\\genre=Rock", {{"a.mp3", "b.mp3", "a.mp3"}, {"album", "artist", "title"}}}});
}

TEST_F(TagPathQueryTest, ATagRowWithoutItsFileEndsTheListing) {
  sqlite3_exec(catalogueConnection().handle(), "DELETE FROM files WHERE key=1", nullptr, nullptr,
               nullptr);
  expectListings({{"\\title", {{}, {}}}, {"\\album", {{"b.mp3"}, {"title"}}}});
}

TEST_F(TagPathQueryTest, ConcurrentQueriesOnTheSharedConnectionAgreeWithQueriesAlone) {
  const std::vector<std::string> paths = {"",         "\\artist",     "\\artist=Foo\\genre",
                                          "\\title",  "\\title\\album", "\\Artist",
                                          "\\nosuch", "\\genre=Rock", "\\album=X\\title"};
  std::vector<std::string> alone;
  for (const auto& path : paths) {
    const Listing listing = list(path);
    alone.push_back(show(listing.files) + show(listing.directories));
  }
  wrapper_->beginReading();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::size_t which = static_cast<std::size_t>(t * 7 + i) % paths.size();
        const Listing listing = list(paths[which]);
        if (show(listing.files) + show(listing.directories) != alone[which]) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// A kept connection keeps its statements for the next query of the same
// shape, which binds values and keys of its own: each query, whatever the
// one before it bound or left unfinished, answers for itself.
TEST_F(TagPathQueryTest, KeptStatementsAnswerEachQueryForItself) {
  wrapper_->beginReading();
  auto onlyFile = [](const std::string& path, long long key) {
    TagPathQuery query(path, key);
    const auto file = query.nextCataloguedFile();
    return file ? file->name : std::string("none");
  };
  for (int round = 0; round < 2; ++round) {
    expectListings({{"\\title=A", {{"a.mp3"}, {"artist", "genre"}}},
                    {"\\title=B", {{"b.mp3"}, {"album"}}},
                    {"\\title=A", {{"a.mp3"}, {"artist", "genre"}}}});
    {
      TagPathQuery unfinished("\\title");
      EXPECT_EQ(unfinished.nextFile(), "a.mp3");
    }
    expectListings({{"\\title", {{"a.mp3", "b.mp3"}, {"album", "artist", "genre"}}}});
    EXPECT_EQ(onlyFile("\\title", 2), "b.mp3");
    EXPECT_EQ(onlyFile("\\title", 1), "a.mp3");
    EXPECT_EQ(onlyFile("\\album", 1), "none");
    // More shapes than a connection keeps: kept statements make way.
    std::string path = "\\title=A";
    for (int i = 0; i < 40; ++i) {
      path += "\\title=v" + std::to_string(i);
      EXPECT_TRUE(list(path).files.empty()) << path;
    }
  }
}

// Readers keep connections of their own between queries; one kept from an
// earlier catalogue, or taken before the catalogue is only read, would list
// files that are not (or not yet) there.
TEST(TagPathQueryReadersTest, AQueryReadsTheCatalogueThatIsOpenNow) {
  for (const char* title : {"First", "Second"}) {
    TempWorkspace workspace;
    workspace.addMusicFile(std::string(title) + ".mp3", Id3v2Writer(3).text("TIT2", title).bytes());
    std::unique_ptr<DatabaseWrapper> wrapper;
    testing::captureStandardError([&] { wrapper = std::make_unique<DatabaseWrapper>(); });
    ASSERT_TRUE(wrapper->ok()) << wrapper->failure();
    const std::string expected = "[" + std::string(title) + ".mp3]";
    EXPECT_EQ(show(list("").files), expected) << "before reading";
    wrapper->beginReading();
    for (int round = 0; round < 2; ++round) {
      std::string fromThread;
      // A listing on a thread of its own, as the volume makes them.
      std::thread([&] { fromThread = show(list("\\title=" + std::string(title)).files); }).join();
      EXPECT_EQ(fromThread, expected) << title << ", round " << round;
      EXPECT_EQ(show(list("").files), expected) << title << ", round " << round;
    }
    testing::captureStandardError([&] { wrapper.reset(); });
  }
}

TEST(TagPathQueryValuesTest, ValuesMayHoldEqualsSignsAndRepeatedNames) {
  TempWorkspace workspace;
  workspace.addMusicFile("one/song.mp3", Id3v2Writer(3).text("TIT2", "a=b=c").text("TPE1", "Foo").bytes());
  workspace.addMusicFile("two/song.mp3", Id3v2Writer(4).text("TIT2", "a=b=c").bytes());
  workspace.addMusicFile("three.mp3", Id3v2Writer(4).text("TIT2", "a").bytes());
  std::unique_ptr<DatabaseWrapper> wrapper;
  testing::captureStandardError([&] { wrapper = std::make_unique<DatabaseWrapper>(); });
  // Both files are listed, under the same name.
  EXPECT_EQ(show(list("\\title=a=b=c").files), "[song.mp3][song.mp3]");
  EXPECT_EQ(show(list("\\title=a=b=c").directories), "[artist]");
  EXPECT_EQ(show(list("\\title=a").files), "[three.mp3]");
  std::string many;
  for (int i = 0; i < 600; ++i) many += "\\title=a=b=c";
  EXPECT_EQ(show(list(many + "\\artist").files), "[song.mp3]");
  EXPECT_EQ(show(list(many).files), "[song.mp3][song.mp3]");
  testing::captureStandardError([&] { wrapper.reset(); });
}

// A value that holds "/" or "\\" (as genre 62, "Pop/Funk", does) is asked
// for with U+F02F or U+F05C in their place, and a value that holds such a
// character itself with each of that character's bytes as U+F000 plus the
// byte; a separator in a path always separates.
TEST(TagPathQueryValuesTest, SlashesAndBackslashesOfValuesAreAskedForByTheirStandIns) {
  TempWorkspace workspace;
  workspace.addMusicFile("slash.mp3",
                         Id3v2Writer(3).text("TPE1", "AC/DC").text("TCON", "(62)").bytes());
  workspace.addMusicFile("backslash.mp3", Id3v2Writer(3).text("TPE1", "AC\\DC").bytes());
  workspace.addMusicFile(
      "stand-in.mp3",
      Id3v2Writer(4).text("TPE1", "AC\xEF\x80\xAF" "DC", testing::TextEncoding::kUtf8).bytes());
  workspace.addMusicFile("both.mp3",
                         Id3v2Writer(3).text("TPE1", "a/b\\c").text("TIT2", "1/2").bytes());
  workspace.addMusicFile("plain.mp3", Id3v2Writer(3).text("TPE1", "AC").text("TIT2", "DC").bytes());
  std::unique_ptr<DatabaseWrapper> wrapper;
  testing::captureStandardError([&] { wrapper = std::make_unique<DatabaseWrapper>(); });
  const struct {
    std::string path;
    std::string files;
  } cases[] = {
      {"\\artist=AC\xEF\x80\xAF" "DC", "[slash.mp3]"},
      {"\\artist=AC\xEF\x81\x9C" "DC", "[backslash.mp3]"},
      {"\\artist=AC\xEF\x83\xAF\xEF\x82\x80\xEF\x82\xAF" "DC", "[stand-in.mp3]"},
      {"\\artist=a\xEF\x80\xAF" "b\xEF\x81\x9C" "c\\title=1\xEF\x80\xAF" "2", "[both.mp3]"},
      {"\\genre=Pop\xEF\x80\xAF" "Funk\\artist=AC\xEF\x80\xAF" "DC", "[slash.mp3]"},
      // Typed as it is stored, a backslash separates: "artist=AC", then
      // the title "DC".
      {"\\artist=AC\\title=DC", "[plain.mp3]"},
      {"\\artist=a\\b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(list(c.path).files), c.files) << c.path;
  testing::captureStandardError([&] { wrapper.reset(); });
}

}  // namespace
}  // namespace kestro
