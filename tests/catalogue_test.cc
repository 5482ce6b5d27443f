/*
 * Runs DatabaseWrapper on small music folders and compares what it leaves in files.db, what it
 * prints to standard error and what failure() returns. Typically a test builds a catalogue, then
 * alters files.db or the music folder, starts again and checks whether the catalogue was reused,
 * rebuilt or refused, so the order of those steps carries the meaning. files.db is named by
 * relative path, so a TempWorkspace is created before anything touches it. Tests that expect a
 * refused start construct DatabaseWrapper themselves inside captureStandardError, as they need
 * failure() while the object lives; the rest go through buildCatalogue(), which returns the trace.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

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
using testing::buildCatalogue;
using testing::taggedFile;
using Rows = std::vector<std::string>;
using testing::Bytes;

// Joined as constructor trace, message, rebuild trace, this lets a single find show that the
// message comes straight after the constructor's entry and straight before the rebuild.
const std::string kConstructorTrace = "->  DatabaseWrapper::DatabaseWrapper()\n";
// Also searched for alone: a trace without it shows that no rebuild was begun.
const std::string kRebuildTrace = "->  DatabaseWrapper::createTables()\n";

TEST(CatalogueTest, RebuildWritesTheSchemaRowsAndTraceLines) {
  TempWorkspace workspace;
  // The apostrophe in the title must reach the database unchanged, and the genre is written in its
  // bracketed form, to be compared with the bare "17" of z.mp3.
  workspace.addMusicFile("a.mp3", concat({Id3v2Writer(3)
                                              .text("TIT2", "It's")
                                              .text("TALB", "X")
                                              .text("TPE1", "Foo")
                                              .text("TCON", "(17)")
                                              .bytes(),
                                          mpegAudio()}));
  workspace.addMusicFile("sub/deeper/b.mp3", taggedFile("B", "Bar"));
  // A file without audio is catalogued as well: it gets a row whose tags are NULL and a recorded
  // size of 1, the single byte written here.
  workspace.addMusicFile("sub/c.txt", {'c'});
  // This file is a tag with no audio after it, and its title and genre must still be read.
  workspace.addMusicFile("z.mp3", concat({Id3v2Writer(3).text("TIT2", "Z").text("TCON", "17").bytes()}));

  const std::string trace = buildCatalogue();
  // The three entries before the first exit are the music folder, sub and sub/deeper: each folder
  // is entered while its parent is still being read.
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

  // SQLite keeps the text of each CREATE TABLE statement, so even a change of spacing in the
  // schema fails here. Ordering by rowid also checks the order in which the tables were made.
  EXPECT_EQ(queryRows("SELECT name, sql FROM sqlite_master WHERE type='table' ORDER BY rowid"),
            (Rows{"KestroConfig|CREATE TABLE KestroConfig (version INTEGER PRIMARY KEY)",
                  "files|CREATE TABLE files (key INTEGER PRIMARY KEY,filename TEXT,path TEXT,tags TEXT)",
                  "KestroFileState|CREATE TABLE KestroFileState (fileId INTEGER PRIMARY KEY, size "
                  "INTEGER, modified INTEGER, volume INTEGER, fileIndex INTEGER)",
                  "tag_title|CREATE TABLE tag_title (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT)",
                  "tag_album|CREATE TABLE tag_album (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT)",
                  "tag_artist|CREATE TABLE tag_artist (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT)",
                  "tag_genre|CREATE TABLE tag_genre (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT)"}));
  // Columns in SQLite accept other types than the declared one, so typeof checks that the version
  // is stored as a number and not as text.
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
  // The columns are key, fileId and value. File 2 is c.txt and has no title, so the two numberings
  // part: title row 2 belongs to file 3, b.mp3.
  EXPECT_EQ(queryRows("SELECT * FROM tag_title"), (Rows{"1|1|It's", "2|3|B", "3|4|Z"}));
  EXPECT_EQ(queryRows("SELECT * FROM tag_artist"), (Rows{"1|1|Foo", "2|3|Bar"}));
  // "(17)" from a.mp3 and "17" from z.mp3 both end up as the same name, so a search by genre finds
  // both files.
  EXPECT_EQ(queryRows("SELECT * FROM tag_genre"), (Rows{"1|1|Rock", "2|4|Rock"}));
  // What a refresh needs to tell a file that changed, for every file.
  EXPECT_EQ(queryRows("SELECT f.key, s.size FROM files f JOIN KestroFileState s ON s.fileId = f.key "
                      "WHERE s.modified > 0 AND s.fileIndex <> 0 ORDER BY f.key"),
            (Rows{"1|" + std::to_string(std::filesystem::file_size(workspace.musicFolder() + "/a.mp3")),
                  "2|1",
                  "3|" + std::to_string(std::filesystem::file_size(workspace.musicFolder() + "/sub/deeper/b.mp3")),
                  "4|" + std::to_string(std::filesystem::file_size(workspace.musicFolder() + "/z.mp3"))}));
}

TEST(CatalogueTest, EmptyOrMissingMusicFolderGivesAnEmptyCatalogue) {
  TempWorkspace workspace;
  EXPECT_EQ(buildCatalogue(),
            "->  DatabaseWrapper::DatabaseWrapper()\n->  DatabaseWrapper::createTables()\n"
            "->  DatabaseWrapper::addDirectory()\n<-  DatabaseWrapper::addDirectory()\n"
            "<-  DatabaseWrapper::createTables()\n<-  DatabaseWrapper::DatabaseWrapper()\n"
            "->  DatabaseWrapper::~DatabaseWrapper()\n<-  DatabaseWrapper::~DatabaseWrapper()\n");
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), Rows{"0"});
  std::filesystem::remove_all(workspace.musicFolder());
  // Without this the catalogue of the first half would still be current and be reused, and the
  // missing folder would never be noticed.
  std::filesystem::remove("files.db");
  const std::string trace = buildCatalogue();
  // The host folder is named too, as the drive map has it.
  const std::string hostFolder = std::filesystem::path(workspace.musicFolder()).make_preferred().string();
  EXPECT_NE(trace.find("->  DatabaseWrapper::addDirectory()\nkestro: the music folder c:\\test\\ (" +
                       hostFolder + ") does not exist; the catalogue is empty\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), Rows{"0"});
}

// A first start before the music is there must not keep the empty
// catalogue as current: the next start builds it again, and finds the music.
TEST(CatalogueTest, ACatalogueBuiltWithoutTheMusicFolderIsBuiltAgainAtTheNextStart) {
  TempWorkspace workspace;
  std::filesystem::remove_all(workspace.musicFolder());
  const std::string first = buildCatalogue();
  EXPECT_NE(first.find("; the catalogue is empty\nkestro: files.db is kept without its version, so "
                       "the next start builds it again\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), Rows{"0"});
  // The table is there but has no row. This is what makes the next start treat the catalogue as
  // not current.
  EXPECT_EQ(queryRows("SELECT count(*) FROM KestroConfig"), Rows{"0"});

  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  // Built again without a word: the first start said why.
  EXPECT_EQ(buildCatalogue().find("kestro: "), std::string::npos);
  EXPECT_EQ(queryRows("SELECT filename, tags FROM files"), Rows{"a.mp3|(null),title,artist"});
  EXPECT_EQ(queryRows("SELECT version FROM KestroConfig"), Rows{"256"});
  // Now it is current, and used as it is.
  EXPECT_EQ(buildCatalogue().find(kRebuildTrace), std::string::npos);
}

// The second file is added after the build, and its absence from the rows is the proof of reuse,
// since a rebuild would list both. Comparing the whole trace also rules out any message.
TEST(CatalogueTest, CurrentCatalogueIsReusedUnchanged) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  buildCatalogue();
  workspace.addMusicFile("b.mp3", taggedFile("B", "Foo"));
  EXPECT_EQ(buildCatalogue(),
            "->  DatabaseWrapper::DatabaseWrapper()\n<-  DatabaseWrapper::DatabaseWrapper()\n"
            "->  DatabaseWrapper::~DatabaseWrapper()\n<-  DatabaseWrapper::~DatabaseWrapper()\n");
  EXPECT_EQ(queryRows("SELECT filename FROM files"), Rows{"a.mp3"});
}

// Changes files.db behind the wrapper's back. Several statements separated by semicolons run in
// one call, and a files.db that does not exist yet is created by the first one that writes. The
// connection is closed before returning, so it holds no lock when the next start opens the file.
void executeOnCatalogue(const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open("files.db", &db);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Reads in binary and through stream buffer iterators, which skip no whitespace, so two results
// are equal only when the files match byte for byte.
testing::Bytes catalogueBytes() {
  std::ifstream file("files.db", std::ios::binary);
  return testing::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A catalogue of ours that is not current is rebuilt, saying which version
// it held; a file that holds nothing at all is simply rebuilt.
TEST(CatalogueTest, StaleCataloguesAreRebuilt) {
  struct Case {
    const char* name;
    // Runs once a current catalogue exists, so each case starts from a good files.db and spoils it
    // in one way.
    std::function<void()> makeStale;
    const char* message;
  };
  const Case cases[] = {
      {"version 255", [] { executeOnCatalogue("UPDATE KestroConfig SET version=255"); },
       "kestro: files.db holds a catalogue of version 255, not of version 256; rebuilding it\n"},
      {"a newer version", [] { executeOnCatalogue("UPDATE KestroConfig SET version=300"); },
       "kestro: files.db holds a catalogue of version 300, not of version 256; rebuilding it\n"},
      {"no version row", [] { executeOnCatalogue("DELETE FROM KestroConfig"); },
       "kestro: files.db holds a catalogue of no version, not of version 256; rebuilding it\n"},
      {"empty file", [] { testing::writeFile("files.db", {}); }, ""},
      {"a database without tables",
       [] {
         // Emptying the file first drops the tables of the catalogue just built. Setting
         // user_version then makes SQLite write a header, which leaves a valid database with
         // nothing in it rather than an empty file.
         testing::writeFile("files.db", {});
         executeOnCatalogue("PRAGMA user_version=7");
       },
       ""},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
    buildCatalogue();
    c.makeStale();
    // Added after the first build, so its row below shows that the folder was read again and not
    // just the version number put right.
    workspace.addMusicFile("b.mp3", taggedFile("B", "Foo"));
    const std::string trace = buildCatalogue();
    EXPECT_NE(trace.find(kConstructorTrace + c.message + kRebuildTrace), std::string::npos)
        << c.name << ": " << trace;
    // One line at most, and none for a file that held nothing.
    std::size_t lines = 0;
    // The search above would still pass if further messages stood elsewhere in the trace, so they
    // are counted. Moving on by one character finds the next occurrence instead of the same one
    // again.
    for (std::size_t at = trace.find("kestro: "); at != std::string::npos; at = trace.find("kestro: ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, std::strlen(c.message) > 0 ? 1u : 0u) << c.name << ": " << trace;
    EXPECT_EQ(queryRows("SELECT filename FROM files ORDER BY key"), (Rows{"a.mp3", "b.mp3"}))
        << c.name;
    EXPECT_EQ(queryRows("SELECT version FROM KestroConfig"), Rows{"256"}) << c.name;
  }
}

// Only a catalogue of ours is ever replaced: someone else's database, or a
// file that is not a database, stays as it was and kestro does not start.
TEST(CatalogueTest, AFileThatIsNotACatalogueIsKept) {
  struct Case {
    const char* name;
    // Has to create files.db itself, as nothing is built beforehand.
    std::function<void()> make;
  };
  const Case cases[] = {
      {"someone's notes",
       [] { executeOnCatalogue("CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES('x')"); }},
      {"tables like ours but no version table",
       [] {
         // A real catalogue that loses only its version table: having `files` and the tag tables
         // is not enough for it to count as ours and be replaced.
         buildCatalogue();
         executeOnCatalogue("DROP TABLE KestroConfig");
       }},
      {"not a database", [] { testing::writeFile("files.db", testing::Bytes(4096, 'x')); }},
      {"a short text", [] { testing::writeFile("files.db", {'h', 'i', '\n'}); }},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
    c.make();
    const testing::Bytes before = catalogueBytes();
    std::string failure;
    // The wrapper lives only inside the lambda, so its destructor's trace is captured too. The
    // failure text is assigned to a string outside because the wrapper is gone once the lambda
    // returns.
    const std::string trace = captureStandardError([&] {
      DatabaseWrapper wrapper;
      failure = wrapper.failure();
    });
    EXPECT_EQ(failure, "files.db in " + std::filesystem::current_path().string() +
                           " is not a kestro catalogue; move it away or start kestro elsewhere")
        << c.name;
    EXPECT_EQ(trace.find(kRebuildTrace), std::string::npos) << c.name;
    EXPECT_EQ(catalogueBytes(), before) << c.name;
    // Refusing must also leave no half-made file beside the one that is kept.
    EXPECT_FALSE(std::filesystem::exists("files.db.rebuilding")) << c.name;
  }
}

// A catalogue cut short (a full disk, a copy that stopped) begins as every
// SQLite database does but cannot be read: it is called damaged, not
// someone else's, and kept, as it may be the only copy there is.
TEST(CatalogueTest, ACatalogueCutShortIsCalledDamagedAndKept) {
  // SQLite's file header takes 100 bytes, so the smallest cut leaves the header and nothing else,
  // while the larger ones also leave some of the content that follows it.
  for (const std::uintmax_t size : {std::uintmax_t{100}, std::uintmax_t{5000}, std::uintmax_t{20000}}) {
    TempWorkspace workspace;
    // There must be enough files to make the catalogue larger than the largest cut: resize_file
    // lengthens a shorter file with zeros instead of truncating it.
    for (int i = 0; i < 100; ++i) {
      workspace.addMusicFile(std::to_string(i) + ".mp3", taggedFile("T" + std::to_string(i), "Foo"));
    }
    buildCatalogue();
    std::filesystem::resize_file("files.db", size);
    const testing::Bytes before = catalogueBytes();
    std::string failure;
    const std::string trace = captureStandardError([&] {
      DatabaseWrapper wrapper;
      failure = wrapper.failure();
    });
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // message begins. The reason in the brackets is left open, as it may differ with the size.
    EXPECT_EQ(failure.rfind("files.db is damaged and cannot be read (", 0), 0u) << size << ": " << failure;
    EXPECT_NE(failure.find("); it is kept: move it away or delete it, and the next start builds it anew"),
              std::string::npos)
        << failure;
    EXPECT_EQ(trace.find(kRebuildTrace), std::string::npos) << size;
    EXPECT_EQ(catalogueBytes(), before) << size;
  }
}

// A current catalogue is served only when it has its tables: `files`, and
// the table of every tag its files name. A tag no file has has no table.
TEST(CatalogueTest, ACurrentCatalogueMissingATableIsRebuilt) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> music;
    const char* damage;
    const char* message;  // nullptr: the catalogue is whole and reused
  };
  // Has a title and an artist but no album or genre, so a catalogue of this file alone is whole
  // without those two tables.
  const Bytes titleAndArtist = taggedFile("A", "Foo");
  const Bytes genreOnly = Id3v2Writer(3).text("TCON", "(17)").bytes();
  // In the third case only g.mp3 names a genre. A check that looked at the first file's tags and
  // stopped would find title and artist in place and miss the dropped table. In the last case the
  // tags column is NULL, so no tag table is called for.
  const Case cases[] = {
      {"no files table", {{"a.mp3", titleAndArtist}}, "DROP TABLE files",
       "kestro: files.db is damaged: no table files; rebuilding it\n"},
      {"a named tag's table missing", {{"a.mp3", titleAndArtist}}, "DROP TABLE tag_artist",
       "kestro: files.db is damaged: no table tag_artist, though its files have that tag; rebuilding it\n"},
      {"the table of a tag only some files have missing",
       {{"a.mp3", titleAndArtist}, {"g.mp3", genreOnly}}, "DROP TABLE tag_genre",
       "kestro: files.db is damaged: no table tag_genre, though its files have that tag; rebuilding it\n"},
      {"an empty folder's catalogue", {}, "", nullptr},
      {"files without album or genre", {{"a.mp3", titleAndArtist}}, "", nullptr},
      {"files without any tag", {{"a.txt", {'a'}}}, "", nullptr},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    for (const auto& [name, bytes] : c.music) workspace.addMusicFile(name, bytes);
    buildCatalogue();
    // Taken before the damage, to be compared at the end: a reused catalogue and a rebuilt one
    // must both give the same rows, keys included.
    const Rows rows = queryRows("SELECT * FROM files ORDER BY key");
    executeOnCatalogue(c.damage);
    const std::string trace = buildCatalogue();
    // Here the whole trace is compared, so neither a rebuild nor a message can slip through.
    if (c.message == nullptr) {
      EXPECT_EQ(trace, kConstructorTrace +
                           "<-  DatabaseWrapper::DatabaseWrapper()\n"
                           "->  DatabaseWrapper::~DatabaseWrapper()\n"
                           "<-  DatabaseWrapper::~DatabaseWrapper()\n")
          << c.name;
    } else {
      EXPECT_NE(trace.find(kConstructorTrace + c.message + kRebuildTrace), std::string::npos)
          << c.name << ": " << trace;
    }
    EXPECT_EQ(queryRows("SELECT * FROM files ORDER BY key"), rows) << c.name;
  }
}

TEST(CatalogueTest, UnusableCatalogueIsReportedNotIgnored) {
  TempWorkspace workspace;
  // A directory of that name cannot be opened as a database. The failure must carry SQLite's own
  // reason as well as the file name.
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
  // One workspace serves both cases, unlike in the tables of cases above, so each pass has to put
  // the catalogue back in order before the next begins.
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  buildCatalogue();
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
    // The exclusive lock plays a process that is rebuilding, the shared one a process that is only
    // reading. The failure text must tell the two apart.
    ASSERT_EQ(c.otherRebuilds ? other.lockExclusive() : other.lockShared(), LockResult::kLocked);
    sqlite3* db = nullptr;
    sqlite3_open("files.db", &db);
    // Makes the catalogue stale, so that the start has reason to rebuild it, which the held lock
    // must prevent.
    sqlite3_exec(db, "UPDATE KestroConfig SET version=255", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::string failure;
    captureStandardError([&] {
      DatabaseWrapper wrapper;
      failure = wrapper.failure();
    });
    EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
    EXPECT_EQ(queryRows("SELECT filename FROM files"), Rows{"a.mp3"}) << c.name;
    // The release comes before the build, which would otherwise be turned away like the start
    // above. That build then brings the version back from 255 to 256 for the next case.
    other.release();
    buildCatalogue();
  }
}

// Interrupts, through SQLite's progress handler, the first insert of a tag
// made inside a transaction: in a rebuild, a step of the import after its
// file's row is in, which must not leave that row committed without it.
bool queryInterrupted = false;

// SQLite calls this while a statement runs: a nonzero result aborts the statement, and zero lets
// it go on. Autocommit is nonzero when no transaction is open, so work outside one is left alone.
int interruptTheFirstQuery(void* handle) {
  auto* connection = static_cast<sqlite3*>(handle);
  if (queryInterrupted || sqlite3_get_autocommit(connection) != 0) return 0;
  // The handler is not told which statement is running, so it goes through all those prepared on
  // the connection.
  for (sqlite3_stmt* statement = sqlite3_next_stmt(connection, nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(connection, statement)) {
    // SQLite's own statements, such as its reading of the schema, have no text.
    const char* text = sqlite3_sql(statement);
    // Busy means stepped and not yet finished or reset, so an insert that is merely prepared does
    // not count. The 16 characters compared are the whole of "INSERT INTO tag_", which leaves the
    // rest of the table name free.
    if (sqlite3_stmt_busy(statement) != 0 && text != nullptr &&
        std::strncmp(text, "INSERT INTO tag_", 16) == 0) {
      // Set before the abort, so that exactly one statement is hit and the ones after it run
      // undisturbed.
      queryInterrupted = true;
      return 1;
    }
  }
  return 0;
}

// Has the signature of an SQLite extension's entry point, which lets it be run for each connection
// as it opens. The interval of 1 asks for the handler as often as SQLite can call it, so that even
// a short insert does not finish between two calls. The connection is passed on as the handler's
// argument.
int watchEveryConnection(sqlite3* connection, char**, const sqlite3_api_routines*) {
  sqlite3_progress_handler(connection, 1, interruptTheFirstQuery, connection);
  return SQLITE_OK;
}

TEST(CatalogueTest, AFailedStepOfTheImportRollsTheRebuildBack) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("b.mp3", taggedFile("B", "Bar"));
  // sqlite3_auto_extension takes a plain function without parameters, hence the cast. The same
  // pointer is needed again to cancel the registration.
  const auto onOpen = reinterpret_cast<void (*)()>(watchEveryConnection);
  // The flag is global and stays set after a run, so a repeated run in the same process would
  // interrupt nothing without this.
  queryInterrupted = false;
  sqlite3_auto_extension(onOpen);
  std::string failure;
  captureStandardError([&] {
    DatabaseWrapper wrapper;
    failure = wrapper.failure();
  });
  // The registration holds for the whole process. It ends here, so that the queries and the build
  // below, and the tests that follow, open ordinary connections.
  sqlite3_cancel_auto_extension(onOpen);
  // Shows that the handler found a tag insert to stop, and that the failure below has the intended
  // cause.
  EXPECT_TRUE(queryInterrupted);
  EXPECT_EQ(failure, "cannot write to files.db: interrupted");
  // A version of 256 here would let the next start reuse a catalogue whose import had failed.
  EXPECT_NE(queryRows("SELECT version FROM KestroConfig"), Rows{"256"});
  // With the handler gone, the next start must import both files in full, with no row missing or
  // doubled after the failed attempt.
  buildCatalogue();
  EXPECT_EQ(queryRows("SELECT filename, tags FROM files ORDER BY key"),
            (Rows{"a.mp3|(null),title,artist", "b.mp3|(null),title,artist"}));
}


// The lock here is SQLite's own on the database file, not the directory lock used by the test of a
// catalogue in use.
TEST(CatalogueTest, CatalogueLockedByAnotherProcessIsNotDeleted) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  buildCatalogue();
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open("files.db", &other), SQLITE_OK);
    // The exclusive transaction stays open while the wrapper starts, so the start meets a locked
    // database, and the new version is never committed.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE KestroConfig SET version=255",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string failure;
    captureStandardError([&] {
      DatabaseWrapper wrapper;
      failure = wrapper.failure();
    });
    EXPECT_NE(failure.find("locked"), std::string::npos) << failure;
    // Drops the uncommitted version and the lock with it. The query below comes after this, since
    // it has to read the same file.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  EXPECT_EQ(queryRows("SELECT filename FROM files"), Rows{"a.mp3"});
}

}  // namespace
}  // namespace kestro
