#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "catalogue/database_wrapper.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::captureStandardError;
using testing::concat;
using testing::Id3v2Writer;
using testing::mpegAudio;
using testing::queryRows;
using testing::TempWorkspace;
using Rows = std::vector<std::string>;

const std::string kConstructorTrace = "->  DatabaseWrapper::DatabaseWrapper()\n";
const std::string kRebuildTrace = "->  DatabaseWrapper::createTables()\n";

testing::Bytes tagged(const std::string& title, const std::string& artist) {
  return concat({Id3v2Writer(3).text("TIT2", title).text("TPE1", artist).bytes(), mpegAudio()});
}

std::string build() {
  return captureStandardError([] {
    DatabaseWrapper wrapper;
    EXPECT_TRUE(wrapper.ok()) << wrapper.failure();
  });
}

TEST(CatalogueTest, RebuildWritesTheSchemaRowsAndTraceLines) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", concat({Id3v2Writer(3)
                                              .text("TIT2", "It's")
                                              .text("TALB", "X")
                                              .text("TPE1", "Foo")
                                              .text("TCON", "(17)")
                                              .bytes(),
                                          mpegAudio()}));
  workspace.addMusicFile("sub/deeper/b.mp3", tagged("B", "Bar"));
  workspace.addMusicFile("sub/c.txt", {'c'});
  workspace.addMusicFile("z.mp3", concat({Id3v2Writer(3).text("TIT2", "Z").text("TCON", "17").bytes()}));

  const std::string trace = build();
  EXPECT_EQ(trace,
            "->  DatabaseWrapper::DatabaseWrapper()\n"
            "->  DatabaseWrapper::createTables()\n"
            "->  DatabaseWrapper::addDirectory()\n"
            "->  DatabaseWrapper::addDirectory()\n"
            "->  DatabaseWrapper::addDirectory()\n"
            "<-  DatabaseWrapper::addDirectory()\n"
            "<-  DatabaseWrapper::addDirectory()\n"
            "<-  DatabaseWrapper::addDirectory()\n"
            "<-  DatabaseWrapper::createTables()\n"
            "<-  DatabaseWrapper::DatabaseWrapper()\n"
            "->  DatabaseWrapper::~DatabaseWrapper()\n"
            "<-  DatabaseWrapper::~DatabaseWrapper()\n");

  EXPECT_EQ(queryRows("SELECT name, sql FROM sqlite_master WHERE type='table' ORDER BY rowid"),
            (Rows{"KestroConfig|CREATE TABLE KestroConfig (version INTEGER PRIMARY KEY)",
                  "files|CREATE TABLE files (key INTEGER PRIMARY KEY,filename TEXT,path TEXT,tags TEXT)",
                  "tag_title|CREATE TABLE tag_title (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT)",
                  "tag_album|CREATE TABLE tag_album (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT)",
                  "tag_artist|CREATE TABLE tag_artist (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT)",
                  "tag_genre|CREATE TABLE tag_genre (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT)"}));
  EXPECT_EQ(queryRows("SELECT version, typeof(version) FROM KestroConfig"), Rows{"256|integer"});
  EXPECT_EQ(queryRows("SELECT tbl_name FROM sqlite_master WHERE type='index' ORDER BY name"),
            (Rows{"tag_album", "tag_artist", "tag_genre", "tag_title"}));
  // Depth first, each folder's entries in byte order.
  EXPECT_EQ(queryRows("SELECT * FROM files ORDER BY key"),
            (Rows{"1|a.mp3|c:\\test\\|(null),title,album,artist,genre",
                  "2|c.txt|c:\\test\\sub\\|NULL",
                  "3|b.mp3|c:\\test\\sub\\deeper\\|(null),title,artist",
                  "4|z.mp3|c:\\test\\|(null),title,genre"}));
  EXPECT_EQ(queryRows("SELECT * FROM tag_title"), (Rows{"1|1|It's", "2|3|B", "3|4|Z"}));
  EXPECT_EQ(queryRows("SELECT * FROM tag_artist"), (Rows{"1|1|Foo", "2|3|Bar"}));
  EXPECT_EQ(queryRows("SELECT * FROM tag_genre"), (Rows{"1|1|Rock", "2|4|Rock"}));
}

TEST(CatalogueTest, ScanSkipsTopLevelRecyclersOnly) {
  TempWorkspace workspace;
  workspace.addMusicFile("RECYCLER/gone.mp3", {1});
  workspace.addMusicFile("MyRECYCLERs/gone too.mp3", {1});
  workspace.addMusicFile("recycler/kept (case differs).mp3", {1});
  workspace.addMusicFile("a/b/RECYCLER/kept deep.mp3", {1});
  workspace.addMusicFile(".hidden/kept hidden.mp3", {1});
  workspace.addMusicFile(".dotfile", {1});
  build();
  EXPECT_EQ(queryRows("SELECT path || filename FROM files ORDER BY key"),
            (Rows{"c:\\test\\.dotfile", "c:\\test\\.hidden\\kept hidden.mp3",
                  "c:\\test\\a\\b\\RECYCLER\\kept deep.mp3",
                  "c:\\test\\recycler\\kept (case differs).mp3"}));
}

TEST(CatalogueTest, ScanDoesNotFollowALinkBackUpTheTree) {
  TempWorkspace workspace;
  workspace.addMusicFile("a/song.mp3", {1});
  std::filesystem::create_directory_symlink(workspace.musicFolder(), workspace.musicFolder() + "/a/loop");
  std::filesystem::create_directory_symlink(workspace.musicFolder() + "/a", workspace.musicFolder() + "/b");
  build();
  // "b" is another way into "a", not a cycle, so it is scanned; "loop"
  // leads back to the music folder and is not.
  EXPECT_EQ(queryRows("SELECT path || filename FROM files ORDER BY key"),
            (Rows{"c:\\test\\a\\song.mp3", "c:\\test\\b\\song.mp3"}));
}

TEST(CatalogueTest, StoresNamesAndTextsWithSqlCharactersUnchanged) {
  TempWorkspace workspace;
  workspace.addMusicFile("it's a 'quoted' \"song\"; DROP TABLE files;--.mp3",
                         tagged("O'Brien's \"best\"", "Robert'); DROP TABLE files;--"));
  build();
  EXPECT_EQ(queryRows("SELECT filename FROM files"),
            Rows{"it's a 'quoted' \"song\"; DROP TABLE files;--.mp3"});
  EXPECT_EQ(queryRows("SELECT value FROM tag_title"), Rows{"O'Brien's \"best\""});
  EXPECT_EQ(queryRows("SELECT value FROM tag_artist"), Rows{"Robert'); DROP TABLE files;--"});
}

TEST(CatalogueTest, EmptyOrMissingMusicFolderGivesAnEmptyCatalogue) {
  TempWorkspace workspace;
  EXPECT_EQ(build(),
            "->  DatabaseWrapper::DatabaseWrapper()\n->  DatabaseWrapper::createTables()\n"
            "->  DatabaseWrapper::addDirectory()\n<-  DatabaseWrapper::addDirectory()\n"
            "<-  DatabaseWrapper::createTables()\n<-  DatabaseWrapper::DatabaseWrapper()\n"
            "->  DatabaseWrapper::~DatabaseWrapper()\n<-  DatabaseWrapper::~DatabaseWrapper()\n");
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), Rows{"0"});
  std::filesystem::remove_all(workspace.musicFolder());
  std::filesystem::remove("files.db");
  build();
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), Rows{"0"});
}

TEST(CatalogueTest, CurrentCatalogueIsReusedUnchanged) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", tagged("A", "Foo"));
  build();
  workspace.addMusicFile("b.mp3", tagged("B", "Foo"));
  EXPECT_EQ(build(),
            "->  DatabaseWrapper::DatabaseWrapper()\n<-  DatabaseWrapper::DatabaseWrapper()\n"
            "->  DatabaseWrapper::~DatabaseWrapper()\n<-  DatabaseWrapper::~DatabaseWrapper()\n");
  EXPECT_EQ(queryRows("SELECT filename FROM files"), Rows{"a.mp3"});
}

TEST(CatalogueTest, StaleCataloguesAreRebuilt) {
  struct Case {
    const char* name;
    std::function<void()> makeStale;
  };
  auto execute = [](const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open("files.db", &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
  };
  const Case cases[] = {
      {"version 255", [&] { execute("UPDATE KestroConfig SET version=255"); }},
      {"no version table", [&] { execute("DROP TABLE KestroConfig"); }},
      {"not a database", [] { testing::writeFile("files.db", testing::Bytes(4096, 'x')); }},
      {"empty file", [] { testing::writeFile("files.db", {}); }},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("a.mp3", tagged("A", "Foo"));
    build();
    c.makeStale();
    workspace.addMusicFile("b.mp3", tagged("B", "Foo"));
    EXPECT_NE(build().find(kRebuildTrace), std::string::npos) << c.name;
    EXPECT_EQ(queryRows("SELECT filename FROM files ORDER BY key"), (Rows{"a.mp3", "b.mp3"}))
        << c.name;
    EXPECT_EQ(queryRows("SELECT version FROM KestroConfig"), Rows{"256"}) << c.name;
  }
}

TEST(CatalogueTest, RebuildKilledHalfWayIsDoneAgainAtTheNextStart) {
  TempWorkspace workspace;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    workspace.addMusicFile("folder" + std::to_string(i % 30) + "/" + std::to_string(i) + ".mp3",
                           tagged("T" + std::to_string(i), "A"));
  }
  int trace[2];
  ASSERT_EQ(::pipe(trace), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::dup2(trace[1], STDERR_FILENO);
    DatabaseWrapper wrapper;
    ::_exit(0);
  }
  ::close(trace[1]);
  // Kill it once the scan has begun: the schema and the version row are
  // written by then, but not committed.
  std::string seen;
  char buffer[256];
  while (seen.find("addDirectory") == std::string::npos) {
    const ssize_t n = ::read(trace[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(trace[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the rebuild finished before it could be killed";

  EXPECT_NE(build().find(kRebuildTrace), std::string::npos);
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), Rows{std::to_string(kFiles)});
  EXPECT_EQ(queryRows("SELECT count(*) FROM tag_title"), Rows{std::to_string(kFiles)});
}

TEST(CatalogueTest, UnusableCatalogueIsReportedNotIgnored) {
  TempWorkspace workspace;
  std::filesystem::create_directories("files.db");
  std::string failure;
  captureStandardError([&] {
    DatabaseWrapper wrapper;
    failure = wrapper.failure();
  });
  EXPECT_NE(failure.find("files.db"), std::string::npos) << failure;
  EXPECT_NE(failure.find("unable to open database file"), std::string::npos) << failure;
}

TEST(CatalogueTest, CatalogueLockedByAnotherProcessIsNotDeleted) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", tagged("A", "Foo"));
  build();
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open("files.db", &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE KestroConfig SET version=255",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string failure;
    captureStandardError([&] {
      DatabaseWrapper wrapper;
      failure = wrapper.failure();
    });
    EXPECT_NE(failure.find("locked"), std::string::npos) << failure;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  EXPECT_EQ(queryRows("SELECT filename FROM files"), Rows{"a.mp3"});
}

}  // namespace
}  // namespace kestro
