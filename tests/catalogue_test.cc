#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "catalogue/database_wrapper.h"
#include "platform/directory_lock.h"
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
  EXPECT_EQ(queryRows("SELECT name, tbl_name FROM sqlite_master WHERE type='index' ORDER BY name"),
            (Rows{"tag_album_by_file|tag_album", "tag_album_by_value|tag_album",
                  "tag_artist_by_file|tag_artist", "tag_artist_by_value|tag_artist",
                  "tag_genre_by_file|tag_genre", "tag_genre_by_value|tag_genre",
                  "tag_title_by_file|tag_title", "tag_title_by_value|tag_title"}));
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
  const std::string trace = build();
  EXPECT_NE(
      trace.find("->  DatabaseWrapper::addDirectory()\nkestro: the music folder c:\\test\\ (" +
                 workspace.root() + "/drives/c:/test) does not exist; the catalogue is empty\n"),
      std::string::npos)
      << trace;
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

// Starts a rebuild in a child process and kills it with SIGKILL once
// `killAfter` has passed since the scan began. Returns whether the kill
// landed before the rebuild finished.
bool killRebuildAfter(std::chrono::microseconds killAfter) {
  int trace[2];
  if (::pipe(trace) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(trace[1], STDERR_FILENO);
    DatabaseWrapper wrapper;
    ::_exit(0);
  }
  ::close(trace[1]);
  std::string seen;
  char buffer[4096];
  while (seen.find("addDirectory") == std::string::npos) {
    const ssize_t n = ::read(trace[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  // The child writes a trace line per folder; keep reading so it never
  // blocks on a full pipe while it waits to be killed.
  ::fcntl(trace[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + killAfter;
  while (std::chrono::steady_clock::now() < deadline) {
    while (::read(trace[0], buffer, sizeof buffer) > 0) {
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(trace[0]);
  return WIFSIGNALED(status);
}

TEST(CatalogueTest, RebuildKilledAtAnyMomentIsDoneAgainAtTheNextStart) {
  TempWorkspace workspace;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    workspace.addMusicFile("folder" + std::to_string(i % 30) + "/" + std::to_string(i) + ".mp3",
                           tagged("T" + std::to_string(i), "A"));
  }
  // The quicker of two rebuilds: the first one also warms the caches.
  auto whole = std::chrono::microseconds::max();
  for (int warm = 0; warm < 2; ++warm) {
    const auto start = std::chrono::steady_clock::now();
    build();
    whole = std::min(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start));
    std::filesystem::remove("files.db");
  }

  // Moments spread over the whole rebuild: during the scan, the tag import
  // and the commit. The first kill lands as soon as the scan has begun.
  int killedMidway = 0;
  for (int trial = 0; trial < 10; ++trial) {
    const bool killed = killRebuildAfter(whole * trial / 10);
    killedMidway += killed ? 1 : 0;
    const std::string trace = build();
    // A kill just after the commit leaves a current catalogue; any earlier
    // one must leave nothing that counts as current.
    if (trial == 0) {
      EXPECT_TRUE(killed);
      EXPECT_NE(trace.find(kRebuildTrace), std::string::npos);
    }
    EXPECT_EQ(queryRows("SELECT count(*) FROM files"), Rows{std::to_string(kFiles)}) << "trial " << trial;
    EXPECT_EQ(queryRows("SELECT count(*) FROM tag_title"), Rows{std::to_string(kFiles)}) << "trial " << trial;
    std::filesystem::remove("files.db");
  }
  std::cout << killedMidway << " of 10 kills landed before the rebuild ended\n";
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

TEST(CatalogueTest, ACatalogueInUseOrBeingRebuiltIsLeftAlone) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", tagged("A", "Foo"));
  build();
  struct Case {
    const char* name;
    bool otherRebuilds;
    const char* failure;
  };
  const Case cases[] = {
      {"another process rebuilds", true, "another kestro is rebuilding it"},
      {"another process uses it", false, "another kestro in this folder is using it"},
  };
  for (const Case& c : cases) {
    // flock excludes other open descriptions even within one process.
    WorkingDirectoryLock other;
    ASSERT_TRUE(c.otherRebuilds ? other.lockExclusive() : other.lockShared());
    sqlite3* db = nullptr;
    sqlite3_open("files.db", &db);
    sqlite3_exec(db, "UPDATE KestroConfig SET version=255", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::string failure;
    captureStandardError([&] {
      DatabaseWrapper wrapper;
      failure = wrapper.failure();
    });
    EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
    EXPECT_EQ(queryRows("SELECT filename FROM files"), Rows{"a.mp3"}) << c.name;
    other.release();
    build();
  }
}

TEST(CatalogueTest, AFullDiskFailsTheRebuildCleanly) {
  TempWorkspace workspace;
  for (int i = 0; i < 2000; ++i) {
    workspace.addMusicFile(std::to_string(i) + ".mp3", tagged(std::string(100, 't') + std::to_string(i), "A"));
  }
  const std::string small = workspace.root() + "/small";
  std::filesystem::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  std::filesystem::current_path(small);
  std::string failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    captureStandardError([&] {
      DatabaseWrapper wrapper;
      failure = wrapper.failure();
    });
    EXPECT_NE(failure.find("database or disk is full"), std::string::npos) << failure;
    EXPECT_NE(failure.find("files.db"), std::string::npos) << failure;
    // Whatever is left must not count as a current catalogue.
    EXPECT_NE(queryRows("SELECT version FROM KestroConfig"), Rows{"256"});
  }
  std::filesystem::current_path(workspace.root());
  ::umount2(small.c_str(), MNT_DETACH);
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
