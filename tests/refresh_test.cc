// A current catalogue brought up to date with the music folder at start.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/database_wrapper.h"
#include "catalogue/follow/known_files_cursor.h"
#include "catalogue/follow/refresh.h"
#include "catalogue/sqlite.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::buildCatalogue;
using testing::captureStandardError;
using testing::concat;
using testing::catalogueWithoutKeys;
using testing::Id3v2Writer;
using testing::queryRows;
using testing::refreshCatalogue;
using testing::taggedFile;
using testing::TempWorkspace;
using Rows = std::vector<std::string>;

void executeOnCatalogue(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open("files.db", &db);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The refreshed catalogue against one rebuilt from scratch: the same rows,
// whatever their keys. Leaves the rebuilt one in place.
void expectSameAsARebuild(const std::string& name) {
  const Rows refreshed = catalogueWithoutKeys();
  std::filesystem::remove("files.db");
  buildCatalogue();
  EXPECT_EQ(refreshed, catalogueWithoutKeys()) << name;
}

testing::Bytes genreFile(const std::string& title, const char* genre) {
  return concat({Id3v2Writer(3).text("TIT2", title).text("TCON", genre).bytes(), testing::mpegAudio()});
}

struct Change {
  const char* name;
  std::function<void(const TempWorkspace&)> before;  // then a rebuild
  std::function<void(const TempWorkspace&)> change;  // then a refresh
  Rows files;  // key|filename|tags after the refresh
};

TEST(RefreshTest, BringsTheCatalogueUpToDateKeepingTheKeysOfUnchangedFiles) {
  const auto threeFiles = [](const TempWorkspace& w) {
    w.addMusicFile("a.mp3", taggedFile("A", "Foo"));
    w.addMusicFile("b.mp3", taggedFile("B", "Foo"));
    w.addMusicFile("c.mp3", taggedFile("C", "Bar"));
  };
  const Change changes[] = {
      {"nothing changed", threeFiles, [](const TempWorkspace&) {},
       {"1|a.mp3|(null),title,artist", "2|b.mp3|(null),title,artist", "3|c.mp3|(null),title,artist"}},
      // Keys after the highest in use, though the scan finds it between.
      {"a new file", threeFiles,
       [](const TempWorkspace& w) { w.addMusicFile("ab.mp3", taggedFile("AB", "Foo")); },
       {"1|a.mp3|(null),title,artist", "2|b.mp3|(null),title,artist", "3|c.mp3|(null),title,artist",
        "4|ab.mp3|(null),title,artist"}},
      {"new files in a new folder, in the order of the scan", threeFiles,
       [](const TempWorkspace& w) {
         w.addMusicFile("new/y.mp3", taggedFile("Y", "Foo"));
         w.addMusicFile("new/x.mp3", taggedFile("X", "Foo"));
       },
       {"1|a.mp3|(null),title,artist", "2|b.mp3|(null),title,artist", "3|c.mp3|(null),title,artist",
        "4|x.mp3|(null),title,artist", "5|y.mp3|(null),title,artist"}},
      {"a file gone", threeFiles,
       [](const TempWorkspace& w) { std::filesystem::remove(w.musicFolder() + "/b.mp3"); },
       {"1|a.mp3|(null),title,artist", "3|c.mp3|(null),title,artist"}},
      // A freed key is not handed to a file found in the same refresh.
      {"the file of the highest key gone, and a new one", threeFiles,
       [](const TempWorkspace& w) {
         std::filesystem::remove(w.musicFolder() + "/c.mp3");
         w.addMusicFile("d.mp3", taggedFile("D", "Foo"));
       },
       {"1|a.mp3|(null),title,artist", "2|b.mp3|(null),title,artist", "4|d.mp3|(null),title,artist"}},
      {"a file retagged, its size changed", threeFiles,
       [](const TempWorkspace& w) {
         w.addMusicFile("b.mp3",
                        concat({Id3v2Writer(3).text("TIT2", "B2").text("TALB", "Album").bytes(),
                                testing::mpegAudio()}));
       },
       {"1|a.mp3|(null),title,artist", "2|b.mp3|(null),title,album", "3|c.mp3|(null),title,artist"}},
      // As tag editors save: written under another name and renamed over
      // the old file, here with the same size and time, so only the file's
      // identity tells.
      {"a file replaced by a rename, same size and time", threeFiles,
       [](const TempWorkspace& w) {
         const std::string old = w.musicFolder() + "/b.mp3";
         const auto time = std::filesystem::last_write_time(old);
         w.addMusicFile("b.tmp", taggedFile("Z", "Qux"));
         std::filesystem::last_write_time(w.musicFolder() + "/b.tmp", time);
         std::filesystem::rename(w.musicFolder() + "/b.tmp", old);
       },
       {"1|a.mp3|(null),title,artist", "2|b.mp3|(null),title,artist", "3|c.mp3|(null),title,artist"}},
      {"a file that lost its tags", threeFiles,
       [](const TempWorkspace& w) { w.addMusicFile("a.mp3", {'x'}); },
       {"1|a.mp3|NULL", "2|b.mp3|(null),title,artist", "3|c.mp3|(null),title,artist"}},
      // The new table gets its indexes, as a rebuild makes them.
      {"a tag no file had before", threeFiles,
       [](const TempWorkspace& w) { w.addMusicFile("g.mp3", genreFile("G", "(17)")); },
       {"1|a.mp3|(null),title,artist", "2|b.mp3|(null),title,artist", "3|c.mp3|(null),title,artist",
        "4|g.mp3|(null),title,genre"}},
      // A rebuild makes no table for a tag no file has.
      {"the last file with a tag gone",
       [](const TempWorkspace& w) {
         w.addMusicFile("a.mp3", taggedFile("A", "Foo"));
         w.addMusicFile("g.mp3", genreFile("G", "(17)"));
       },
       [](const TempWorkspace& w) { w.addMusicFile("g.mp3", taggedFile("G", "Foo")); },
       {"1|a.mp3|(null),title,artist", "2|g.mp3|(null),title,artist"}},
      {"every file gone", threeFiles,
       [](const TempWorkspace& w) {
         for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) std::filesystem::remove(w.musicFolder() + "/" + name);
       },
       {}},
  };
  for (const Change& c : changes) {
    TempWorkspace workspace;
    c.before(workspace);
    buildCatalogue();
    c.change(workspace);
    const std::string trace = refreshCatalogue();
    EXPECT_NE(trace.find("->  DatabaseWrapper::refresh()\n"), std::string::npos) << c.name;
    EXPECT_EQ(trace.find("kestro: "), std::string::npos) << c.name << ": " << trace;
    EXPECT_EQ(queryRows("SELECT key, filename, tags FROM files ORDER BY key"), c.files) << c.name;
    EXPECT_EQ(queryRows("SELECT version FROM KestroConfig"), Rows{"256"}) << c.name;
    expectSameAsARebuild(c.name);
  }
}

// Files added by a refresh get keys after the others, wherever the walk
// finds them, so the catalogue's key order is no longer the walk's: the
// next refresh must still match every file, whether it meets it in order,
// before, or after its place.
TEST(RefreshTest, ACatalogueWhoseKeysAreOutOfTheWalksOrderIsMatchedFileByFile) {
  TempWorkspace workspace;
  for (const char* path : {"b.mp3", "d.mp3", "x/1.mp3", "x.mp3"}) workspace.addMusicFile(path, taggedFile(path, "Foo"));
  buildCatalogue();
  for (const char* path : {"a.mp3", "c.mp3", "x y/1.mp3", "x/0.mp3", "z.mp3"}) {
    workspace.addMusicFile(path, taggedFile(path, "Foo"));
  }
  refreshCatalogue();
  ASSERT_EQ(queryRows("SELECT key, path || filename FROM files ORDER BY key"),
            (Rows{"1|c:\\test\\b.mp3", "2|c:\\test\\d.mp3", "3|c:\\test\\x\\1.mp3", "4|c:\\test\\x.mp3",
                  "5|c:\\test\\a.mp3", "6|c:\\test\\c.mp3", "7|c:\\test\\x\\0.mp3",
                  "8|c:\\test\\x y\\1.mp3", "9|c:\\test\\z.mp3"}));
  // One file retagged of each kind: in order (b), added later (c, x/0);
  // one gone of each (d, a); new ones before, between and after them all.
  workspace.addMusicFile("b.mp3", taggedFile("B retagged", "Bar"));
  workspace.addMusicFile("c.mp3", taggedFile("C retagged", "Bar"));
  workspace.addMusicFile("x/0.mp3", taggedFile("X0 retagged", "Bar"));
  std::filesystem::remove(workspace.musicFolder() + "/d.mp3");
  std::filesystem::remove(workspace.musicFolder() + "/a.mp3");
  for (const char* path : {"0.mp3", "ca.mp3", "x/00.mp3", "zz.mp3"}) workspace.addMusicFile(path, taggedFile(path, "Foo"));
  EXPECT_EQ(refreshCatalogue().find("kestro: "), std::string::npos);
  EXPECT_EQ(queryRows("SELECT f.key, f.path || f.filename, t.value FROM files f JOIN tag_title t ON t.fileId = f.key "
                      "ORDER BY f.key"),
            (Rows{"1|c:\\test\\b.mp3|B retagged", "3|c:\\test\\x\\1.mp3|x/1.mp3", "4|c:\\test\\x.mp3|x.mp3",
                  "6|c:\\test\\c.mp3|C retagged", "7|c:\\test\\x\\0.mp3|X0 retagged",
                  "8|c:\\test\\x y\\1.mp3|x y/1.mp3", "9|c:\\test\\z.mp3|z.mp3", "10|c:\\test\\0.mp3|0.mp3",
                  "11|c:\\test\\ca.mp3|ca.mp3", "12|c:\\test\\x\\00.mp3|x/00.mp3",
                  "13|c:\\test\\zz.mp3|zz.mp3"}));
  expectSameAsARebuild("out of order");
}

// A refresh of part of the music folder (what --watch does after a change)
// looks at the files of its folders and files only: not at those of
// folders whose names begin alike, even when they changed too.
TEST(RefreshTest, ARefreshOfPartLooksAtThatPartOnly) {
  TempWorkspace workspace;
  for (const char* path : {"a/1.mp3", "a/deep/2.mp3", "a b/3.mp3", "a]x/4.mp3", "ab/5.mp3", "c/6.mp3", "c/7.mp3"}) {
    workspace.addMusicFile(path, taggedFile(path, "Foo"));
  }
  buildCatalogue();
  refreshCatalogue();  // remembers the states
  for (const char* path : {"a/1.mp3", "a/deep/2.mp3", "a b/3.mp3", "a]x/4.mp3", "ab/5.mp3", "c/6.mp3", "c/7.mp3"}) {
    std::filesystem::remove(workspace.musicFolder() + "/" + path);
  }
  Connection connection;
  ASSERT_EQ(connection.open("files.db"), SQLITE_OK);
  const auto readers = makeTagReaders(1);
  RefreshScope scope;
  scope.folders = {"c:\\test\\a\\"};
  scope.files = {{"c:\\test\\c\\", "6.mp3"}};
  std::vector<ChangedFile> changed;
  EXPECT_FALSE(refreshCatalogue(connection, *readers, "c:\\test\\", RefreshReading::kChangedFiles, &scope, &changed));
  EXPECT_EQ(queryRows("SELECT path || filename FROM files ORDER BY key"),
            (Rows{"c:\\test\\a b\\3.mp3", "c:\\test\\a]x\\4.mp3", "c:\\test\\ab\\5.mp3",
                  "c:\\test\\c\\7.mp3"}));
  EXPECT_EQ(changed.size(), 3u);
}

// What a refresh tells the volume: each file it added, retagged or
// removed, and a file read again whose tags stayed as they were, marked as
// changed in its contents only (a playable volume shows its new size; no
// listing changes). A file that did not change is not told of.
TEST(RefreshTest, ReportsEachChangedFileAndWhetherOnlyItsContentsChanged) {
  TempWorkspace workspace;
  for (const char* name : {"same.mp3", "retagged.mp3", "longer.mp3", "gone.mp3"}) {
    workspace.addMusicFile(name, taggedFile(name, "Foo"));
  }
  buildCatalogue();
  refreshCatalogue();  // remembers the states
  workspace.addMusicFile("retagged.mp3", taggedFile("retagged.mp3, retagged", "Foo"));
  workspace.addMusicFile("longer.mp3",
                         concat({taggedFile("longer.mp3", "Foo"), testing::mpegAudio()}));
  std::filesystem::remove(workspace.musicFolder() + "/gone.mp3");
  workspace.addMusicFile("new.mp3", taggedFile("new.mp3", "Foo"));
  Connection connection;
  ASSERT_EQ(connection.open("files.db"), SQLITE_OK);
  const auto readers = makeTagReaders(1);
  std::vector<ChangedFile> changed;
  EXPECT_FALSE(refreshCatalogue(connection, *readers, "c:\\test\\", RefreshReading::kChangedFiles,
                                nullptr, &changed));
  Rows told;
  for (const ChangedFile& file : changed) {
    told.push_back(file.folder + file.name + (file.contentsOnly ? ", contents only" : ""));
  }
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (Rows{"c:\\test\\gone.mp3", "c:\\test\\longer.mp3, contents only",
                        "c:\\test\\new.mp3", "c:\\test\\retagged.mp3"}));
}

// The refresh reads the catalogue a chunk at a time and writes to it in
// between: every file comes once, in key order, across the chunks' edges,
// each with its own state or none.
TEST(RefreshTest, TheCatalogueIsReadInKeyOrderAcrossChunksWrittenToInBetween) {
  TempWorkspace workspace;
  for (int i = 0; i < 10; ++i) workspace.addMusicFile(std::to_string(i) + ".mp3", taggedFile("T", "A"));
  buildCatalogue();
  refreshCatalogue();  // remembers the states
  executeOnCatalogue("DELETE FROM files WHERE key IN (3, 4)");
  // One file without a remembered state, after others with one: the rows
  // read before it in a chunk say nothing of it.
  executeOnCatalogue("DELETE FROM KestroFileState WHERE fileId = 7");
  for (const int chunkRows : {1, 3, 4, 8, 100}) {
    SCOPED_TRACE(chunkRows);
    Connection connection;
    ASSERT_EQ(connection.open("files.db"), SQLITE_OK);
    KnownFilesCursor cursor(connection, chunkRows);
    std::vector<std::string> read;
    for (KnownFile* file = cursor.current(); file; file = cursor.current()) {
      read.push_back(std::to_string(file->key) + " " + file->dir + file->name + (file->state ? " with state" : ""));
      connection.execute("UPDATE files SET tags = 'x' WHERE key = " + std::to_string(file->key));
      cursor.advance();
    }
    EXPECT_EQ(cursor.failure(), 0);
    EXPECT_EQ(read, (Rows{"1 c:\\test\\0.mp3 with state", "2 c:\\test\\1.mp3 with state",
                          "5 c:\\test\\4.mp3 with state", "6 c:\\test\\5.mp3 with state",
                          "7 c:\\test\\6.mp3", "8 c:\\test\\7.mp3 with state",
                          "9 c:\\test\\8.mp3 with state", "10 c:\\test\\9.mp3 with state"}));
  }
}

// The tag rows of a file whose tags are the same stay as they were, keys
// included, though the file was read again.
TEST(RefreshTest, AFileReadAgainWithTheSameTagsKeepsItsRows) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("b.mp3", taggedFile("B", "Foo"));
  buildCatalogue();
  executeOnCatalogue("DELETE FROM tag_title WHERE fileId=1; INSERT INTO tag_title (key, fileId, value) VALUES (7, 1, 'A')");
  const Rows before = queryRows("SELECT * FROM tag_title ORDER BY key");
  // A new time, the same bytes.
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  std::filesystem::last_write_time(workspace.musicFolder() + "/a.mp3",
                                   std::filesystem::last_write_time(workspace.musicFolder() + "/a.mp3") +
                                       std::chrono::seconds(5));
  refreshCatalogue();
  EXPECT_EQ(queryRows("SELECT * FROM tag_title ORDER BY key"), before);
}

// A retag mostly changes one tag: the rows of the others stay as they
// are, keys included, and so do the pages of their tables and indexes; the
// changed value takes the place of the old one.
TEST(RefreshTest, AFileRetaggedInOneTagKeepsTheRowsOfItsOtherTags) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("b.mp3", taggedFile("B", "Foo"));
  buildCatalogue();
  const Rows artistsBefore = queryRows("SELECT * FROM tag_artist ORDER BY key");
  workspace.addMusicFile("a.mp3", taggedFile("A, a longer title", "Foo"));
  refreshCatalogue();
  EXPECT_EQ(queryRows("SELECT * FROM tag_artist ORDER BY key"), artistsBefore);
  EXPECT_EQ(queryRows("SELECT key, fileId, value FROM tag_title ORDER BY key"),
            (Rows{"1|1|A, a longer title", "2|2|B"}));
  expectSameAsARebuild("one tag retagged");
}

// A catalogue made before file states were remembered: its first refresh
// reads every file once, keeps every key, and remembers the states.
TEST(RefreshTest, ACatalogueWithoutRememberedStatesIsReadOnceAndKeepsItsKeys) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("b.mp3", taggedFile("B", "Foo"));
  workspace.addMusicFile("c.mp3", taggedFile("C", "Foo"));
  buildCatalogue();
  executeOnCatalogue("DROP TABLE KestroFileState");
  const Rows aTitle = queryRows("SELECT * FROM tag_title WHERE fileId=1");
  workspace.addMusicFile("b.mp3", taggedFile("B2", "Bar"));
  std::filesystem::remove(workspace.musicFolder() + "/c.mp3");
  workspace.addMusicFile("0.mp3", taggedFile("Zero", "Foo"));
  refreshCatalogue();
  EXPECT_EQ(queryRows("SELECT key, filename, tags FROM files ORDER BY key"),
            (Rows{"1|a.mp3|(null),title,artist", "2|b.mp3|(null),title,artist", "4|0.mp3|(null),title,artist"}));
  EXPECT_EQ(queryRows("SELECT * FROM tag_title WHERE fileId=1"), aTitle);
  EXPECT_EQ(queryRows("SELECT value FROM tag_title WHERE fileId=2"), Rows{"B2"});
  EXPECT_EQ(queryRows("SELECT fileId FROM KestroFileState ORDER BY fileId"), (Rows{"1", "2", "4"}));
  expectSameAsARebuild("first refresh");
}

// A music folder that is not there (a drive not mounted) is no reason to
// forget the catalogue.
TEST(RefreshTest, AMissingMusicFolderLeavesTheCatalogueAsItWas) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  buildCatalogue();
  const Rows before = catalogueWithoutKeys();
  std::filesystem::remove_all(workspace.musicFolder());
  const std::string trace = refreshCatalogue();
  const std::string hostFolder = std::filesystem::path(workspace.musicFolder()).make_preferred().string();
  EXPECT_NE(trace.find("kestro: the music folder c:\\test\\ (" + hostFolder +
                       ") does not exist; the catalogue is left as it was\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(catalogueWithoutKeys(), before);
}

// Without the switch a current catalogue is used as it is.
TEST(RefreshTest, WithoutTheSwitchNothingIsRefreshed) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  buildCatalogue();
  workspace.addMusicFile("b.mp3", taggedFile("B", "Foo"));
  EXPECT_EQ(buildCatalogue().find("refresh"), std::string::npos);
  EXPECT_EQ(queryRows("SELECT filename FROM files"), Rows{"a.mp3"});
}

}  // namespace
}  // namespace kestro
