// Where Windows file systems differ from Linux's, and what the catalogue
// and the tag reader then do. Names compare without letter case, so
// "RECYCLER" and "recycler" are one folder and "a.mp3" and "A.MP3" one file;
// a name cannot hold '"' (nor \ / : * ? < > |); a file another program holds
// open without sharing cannot be read. (Symbolic links to folders need a
// privilege tests do not have; the scan's guard against a folder reached
// twice is covered by the Linux tests.)
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "catalogue/database_wrapper.h"
#include "tags/tag_reader.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::captureStandardError;
using testing::concat;
using testing::Id3v2Writer;
using testing::mpegAudio;
using testing::queryRows;
using testing::TempWorkspace;
using testing::buildCatalogue;
using testing::taggedFile;
using Rows = std::vector<std::string>;

bool hasNoTags(const FileTags& tags) {
  return !tags.title && !tags.album && !tags.artist && tags.genre == FileTags().genre;
}

TEST(WindowsNamesTest, NamesThatDifferOnlyInLetterCaseAreOneEntry) {
  struct Case {
    const char* name;
    std::vector<std::string> written;  // in this order, below the music folder
    Rows catalogued;
  };
  const Case cases[] = {
      {"a top-level recycler in any letter case is skipped",
       {"RECYCLER/gone.mp3", "recycler/gone too.mp3", "a/b/RECYCLER/kept deep.mp3"},
       {"c:\\test\\a\\b\\RECYCLER\\kept deep.mp3"}},
      {"a folder keeps the spelling it was made with",
       {"Album/one.mp3", "ALBUM/two.mp3"},
       {"c:\\test\\Album\\one.mp3", "c:\\test\\Album\\two.mp3"}},
      {"a file written again under another case is one file",
       {"song.mp3", "SONG.MP3"},
       {"c:\\test\\song.mp3"}},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    for (const std::string& path : c.written) workspace.addMusicFile(path, {1});
    buildCatalogue();
    EXPECT_EQ(queryRows("SELECT path || filename FROM files ORDER BY key"), c.catalogued) << c.name;
  }
}

TEST(WindowsNamesTest, QuotesCannotBeInNamesButTagTextsKeepThem) {
  TempWorkspace workspace;
  EXPECT_FALSE(testing::writeFile(workspace.musicFolder() + "/\"quoted\".mp3", {1}));
  workspace.addMusicFile("it's a 'quoted' song; DROP TABLE files;--.mp3",
                         taggedFile("O'Brien's \"best\"", "Robert'); DROP TABLE files;--"));
  buildCatalogue();
  EXPECT_EQ(queryRows("SELECT filename FROM files"),
            Rows{"it's a 'quoted' song; DROP TABLE files;--.mp3"});
  EXPECT_EQ(queryRows("SELECT value FROM tag_title"), Rows{"O'Brien's \"best\""});
  EXPECT_EQ(queryRows("SELECT value FROM tag_artist"), Rows{"Robert'); DROP TABLE files;--"});
}

TEST(WindowsNamesTest, WhatCannotBeReadIsCataloguedWithoutTags) {
  TempWorkspace workspace;
  workspace.addMusicFile("held.mp3", taggedFile("Held", "Foo"));
  workspace.addMusicFile("free.mp3", taggedFile("Free", "Foo"));
  std::filesystem::create_directories(workspace.musicFolder() + "/folder.mp3");
  // Held open by someone else, with no sharing: nobody else may open it.
  const HANDLE held = ::CreateFileA((workspace.musicFolder() + "/held.mp3").c_str(), GENERIC_READ,
                                    0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string problem;
  EXPECT_TRUE(hasNoTags(readFileTags("c:\\test\\held.mp3", &problem)));
  EXPECT_NE(problem, "");
  EXPECT_TRUE(hasNoTags(readFileTags("c:\\test\\folder.mp3", &problem)));
  EXPECT_NE(problem, "");
  EXPECT_TRUE(hasNoTags(readFileTags("c:\\test\\missing.mp3", &problem)));
  EXPECT_NE(problem, "");
  buildCatalogue();
  ::CloseHandle(held);
  EXPECT_EQ(queryRows("SELECT f.filename, t.value FROM files f LEFT JOIN tag_title t "
                      "ON f.key=t.fileId ORDER BY f.key"),
            (Rows{"free.mp3|Free", "held.mp3|NULL"}));
}

}  // namespace
}  // namespace kestro
