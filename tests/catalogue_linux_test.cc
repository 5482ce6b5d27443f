// Catalogue tests that need what only Linux (or POSIX) offers: names that
// differ only in letter case, quotes and backslashes in names, symbolic
// links, fork and SIGKILL, a small tmpfs, refused system calls, another user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "catalogue/database_wrapper.h"
#include "tests/test_support.h"
#include "tests/test_support_linux.h"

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

const std::string kRebuildTrace = "->  DatabaseWrapper::createTables()\n";

struct Outcome {
  std::string failure;
  std::string trace;
};

// Builds in a child process that `restrict` has limited first.
Outcome buildInChild(const std::function<bool()>& restrict) {
  const std::string result = testing::inChildProcess([&] {
    if (!restrict()) return std::string("the child could not be limited");
    std::string failure;
    const std::string trace = captureStandardError([&] {
      DatabaseWrapper wrapper;
      failure = wrapper.failure();
    });
    return failure + '\0' + trace;
  });
  const std::size_t split = result.find('\0');
  if (split == std::string::npos) return {result, ""};
  return {result.substr(0, split), result.substr(split + 1)};
}

// The lines meant for a person, not the trace.
Rows messageLines(const std::string& trace) {
  Rows lines;
  for (std::size_t start = 0, end; start < trace.size(); start = end + 1) {
    end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    if (trace.compare(start, 8, "kestro: ") == 0) lines.push_back(trace.substr(start, end - start));
  }
  return lines;
}

mode_t modeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

// A catalogue holds the names and tags of its owner's music, also of what
// lies below folders no one else may enter: it is made for its owner
// alone, and its journal with it. A rebuilt one keeps the rights its owner
// gave the one before.
TEST(CatalogueTest, TheCatalogueIsItsOwnersAloneUnlessTheOwnerSaidOtherwise) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  const mode_t mask = ::umask(0);  // as permissive as a user can be
  buildCatalogue();
  EXPECT_EQ(modeOf("files.db"), 0600u);

  ASSERT_EQ(::chmod("files.db", 0640), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("files.db", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE KestroConfig SET version = 0", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string trace = buildCatalogue();
  EXPECT_NE(trace.find("not of version"), std::string::npos) << trace;
  EXPECT_EQ(modeOf("files.db"), 0640u);
  ::umask(mask);
}

TEST(CatalogueTest, ScanSkipsTopLevelRecyclersOnly) {
  TempWorkspace workspace;
  workspace.addMusicFile("RECYCLER/gone.mp3", {1});
  workspace.addMusicFile("MyRECYCLERs/gone too.mp3", {1});
  workspace.addMusicFile("recycler/kept (case differs).mp3", {1});
  workspace.addMusicFile("a/b/RECYCLER/kept deep.mp3", {1});
  workspace.addMusicFile(".hidden/kept hidden.mp3", {1});
  workspace.addMusicFile(".dotfile", {1});
  buildCatalogue();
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
  buildCatalogue();
  // "b" is another way into "a", not a cycle, so it is scanned; "loop"
  // leads back to the music folder and is not.
  EXPECT_EQ(queryRows("SELECT path || filename FROM files ORDER BY key"),
            (Rows{"c:\\test\\a\\song.mp3", "c:\\test\\b\\song.mp3"}));
}

// The scan tells a folder from a file by what an entry leads to, not by
// what the entry is: only links and folders are looked into.
TEST(CatalogueTest, ScanTellsFoldersByWhatEntriesLeadTo) {
  TempWorkspace workspace;
  const std::string music = workspace.musicFolder();
  workspace.addMusicFile("real/in real.mp3", {1});
  workspace.addMusicFile("file.mp3", {1});
  ASSERT_TRUE(testing::writeFile(workspace.root() + "/elsewhere/in elsewhere.mp3", {1}));
  std::filesystem::create_directory_symlink(workspace.root() + "/elsewhere", music + "/folder link");
  std::filesystem::create_symlink(music + "/file.mp3", music + "/file link.mp3");
  std::filesystem::create_symlink(workspace.root() + "/gone", music + "/dangling");
  ASSERT_EQ(::mkfifo((music + "/pipe").c_str(), 0644), 0);
  std::filesystem::create_directories(music + "/empty");
  buildCatalogue();
  EXPECT_EQ(queryRows("SELECT path || filename FROM files ORDER BY key"),
            (Rows{"c:\\test\\dangling", "c:\\test\\file link.mp3", "c:\\test\\file.mp3",
                  "c:\\test\\folder link\\in elsewhere.mp3", "c:\\test\\pipe",
                  "c:\\test\\real\\in real.mp3"}));
}

TEST(CatalogueTest, StoresNamesAndTextsWithSqlCharactersUnchanged) {
  TempWorkspace workspace;
  workspace.addMusicFile("it's a 'quoted' \"song\"; DROP TABLE files;--.mp3",
                         taggedFile("O'Brien's \"best\"", "Robert'); DROP TABLE files;--"));
  buildCatalogue();
  EXPECT_EQ(queryRows("SELECT filename FROM files"),
            Rows{"it's a 'quoted' \"song\"; DROP TABLE files;--.mp3"});
  EXPECT_EQ(queryRows("SELECT value FROM tag_title"), Rows{"O'Brien's \"best\""});
  EXPECT_EQ(queryRows("SELECT value FROM tag_artist"), Rows{"Robert'); DROP TABLE files;--"});
}

// Starts a rebuild in a child process and kills it with SIGKILL once
// `killAfter` has passed since the scan began. Returns whether the kill
// landed before the rebuild finished.
bool killRebuildAfter(std::chrono::microseconds killAfter) {
  return testing::killAfterTraceLine([] { DatabaseWrapper wrapper; }, "addDirectory", killAfter);
}

TEST(CatalogueTest, RebuildKilledAtAnyMomentIsDoneAgainAtTheNextStart) {
  TempWorkspace workspace;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    workspace.addMusicFile("folder" + std::to_string(i % 30) + "/" + std::to_string(i) + ".mp3",
                           taggedFile("T" + std::to_string(i), "A"));
  }
  // The quicker of two rebuilds: the first one also warms the caches.
  auto whole = std::chrono::microseconds::max();
  for (int warm = 0; warm < 2; ++warm) {
    const auto start = std::chrono::steady_clock::now();
    buildCatalogue();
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
    const std::string trace = buildCatalogue();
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

// The catalogue a rebuild is to replace stays as it was until the new one is
// complete: a rebuild killed midway leaves it usable, and the partial one
// left beside it is cleared by the next rebuild.
TEST(CatalogueTest, AKilledRebuildLeavesTheOldCatalogueAndItsLeftoverIsCleared) {
  TempWorkspace workspace;
  workspace.addMusicFile("old.mp3", taggedFile("Old", "A"));
  buildCatalogue();
  sqlite3* db = nullptr;
  sqlite3_open("files.db", &db);
  sqlite3_exec(db, "UPDATE KestroConfig SET version=255", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  for (int i = 0; i < 500; ++i) {
    workspace.addMusicFile("new/" + std::to_string(i) + ".mp3", taggedFile("T" + std::to_string(i), "A"));
  }
  ASSERT_TRUE(killRebuildAfter(std::chrono::microseconds(0)));
  EXPECT_EQ(queryRows("SELECT version FROM KestroConfig"), Rows{"255"});
  EXPECT_EQ(queryRows("SELECT filename FROM files"), Rows{"old.mp3"});
  EXPECT_TRUE(std::filesystem::exists("files.db.rebuilding"));

  const std::string trace = buildCatalogue();
  EXPECT_NE(trace.find(kRebuildTrace), std::string::npos);
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), Rows{"501"});
  EXPECT_EQ(queryRows("SELECT version FROM KestroConfig"), Rows{"256"});
  for (const char* leftover : {"files.db.rebuilding", "files.db.rebuilding-journal", "files.db-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
  }
}

// Writes past a size fail as on a full disk (EFBIG rather than ENOSPC),
// without a file system of that size.
bool limitFileSize() {
  constexpr rlim_t kLimit = 256 * 1024;
  const rlimit limit{kLimit, kLimit};
  return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

TEST(CatalogueTest, ARebuildThatCannotBeWrittenLeavesTheOldCatalogueAsItWas) {
  TempWorkspace workspace;
  workspace.addMusicFile("old.mp3", taggedFile("Old", "A"));
  buildCatalogue();
  sqlite3* db = nullptr;
  sqlite3_open("files.db", &db);
  sqlite3_exec(db, "UPDATE KestroConfig SET version=255", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const auto before = std::filesystem::last_write_time("files.db");
  const Rows rows = queryRows("SELECT * FROM files");
  for (int i = 0; i < 2000; ++i) {
    workspace.addMusicFile(std::to_string(i) + ".mp3",
                           taggedFile(std::string(100, 't') + std::to_string(i), "A"));
  }
  const Outcome outcome = buildInChild(limitFileSize);
  EXPECT_EQ(outcome.failure, "cannot write to files.db: disk I/O error: File too large");
  EXPECT_EQ(std::filesystem::last_write_time("files.db"), before);
  EXPECT_EQ(queryRows("SELECT * FROM files"), rows);
  EXPECT_EQ(queryRows("SELECT version FROM KestroConfig"), Rows{"255"});
  EXPECT_FALSE(std::filesystem::exists("files.db.rebuilding"));
  EXPECT_FALSE(std::filesystem::exists("files.db.rebuilding-journal"));
}

TEST(CatalogueTest, AFullDiskFailsTheRebuildCleanly) {
  TempWorkspace workspace;
  for (int i = 0; i < 2000; ++i) {
    workspace.addMusicFile(std::to_string(i) + ".mp3", taggedFile(std::string(100, 't') + std::to_string(i), "A"));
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
    EXPECT_FALSE(std::filesystem::exists("files.db.rebuilding"));
  }
  std::filesystem::current_path(workspace.root());
  ::umount2(small.c_str(), MNT_DETACH);
}

// A Linux name may hold a backslash; as a Windows name it holds U+F05C.
TEST(CatalogueTest, NamesHoldingABackslashAreCataloguedWithTheirTags) {
  TempWorkspace workspace;
  workspace.addMusicFile("name\\with.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("back\\slash/inner.mp3", taggedFile("B", "Bar"));
  workspace.addMusicFile("\\\\/x\\.mp3", taggedFile("X", "Baz"));
  buildCatalogue();
  const std::string u = "\xEF\x81\x9C";
  EXPECT_EQ(queryRows("SELECT path || filename, tags FROM files ORDER BY key"),
            (Rows{"c:\\test\\back" + u + "slash\\inner.mp3|(null),title,artist",
                  "c:\\test\\name" + u + "with.mp3|(null),title,artist",
                  "c:\\test\\" + u + u + "\\x" + u + ".mp3|(null),title,artist"}));
}


TEST(CatalogueTest, AWorkingFolderThatCannotBeLockedIsSaidSoAndUsed) {
  struct Case {
    const char* name;
    std::function<bool()> restrict;
    const char* message;
  };
  const Case cases[] = {
      {"a folder its user may write but not read",
       [] {
         // Root reads any folder; an ordinary user may not read this one.
         return ::chmod(".", 0333) == 0 &&
                (::geteuid() != 0 ||
                 (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0));
       },
       "kestro: going on without the lock on the working folder: cannot open it: "
       "Permission denied"},
      {"a file system without flock", [] { return testing::refuseSystemCall(SYS_flock, ENOLCK); },
       "kestro: going on without the lock on the working folder: cannot lock it: "
       "No locks available"},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
    const Outcome outcome = buildInChild(c.restrict);
    EXPECT_EQ(outcome.failure, "") << c.name;
    EXPECT_EQ(messageLines(outcome.trace), Rows{c.message}) << c.name;
    EXPECT_EQ(queryRows("SELECT filename, tags FROM files"), Rows{"a.mp3|(null),title,artist"})
        << c.name;
  }
}


// A folder the scan cannot enter leaves its files out; that is said, folder
// by folder and in a count at the end, and the rest is catalogued.
TEST(CatalogueTest, FoldersThatCannotBeReadAreNamedAndCounted) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("locked/b.mp3", taggedFile("B", "Bar"));
  // Past the system's limit of 4096 bytes a path cannot be opened.
  const std::string longName(200, 'd');
  std::string deep = workspace.musicFolder() + "/deep";
  std::string deepWindows = "c:\\test\\deep\\";
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  int folder = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < 21 && folder >= 0; ++level) {
    ::mkdirat(folder, longName.c_str(), 0755);
    const int inner = ::openat(folder, longName.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(folder);
    folder = inner;
    if (deepWindows.size() < 4096 - 20) deepWindows += longName + "\\";
  }
  ASSERT_GE(folder, 0);
  const int file = ::openat(folder, "c.mp3", O_CREAT | O_WRONLY, 0644);
  ::close(file);
  ::close(folder);

  const Outcome outcome = buildInChild([] {
    // Root enters any folder; an ordinary user may not enter this one.
    return ::chmod(".", 0777) == 0 && ::chmod("drives/c:/test/locked", 0) == 0 &&
           (::geteuid() != 0 ||
            (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0));
  });
  EXPECT_EQ(outcome.failure, "");
  const Rows lines = messageLines(outcome.trace);
  ASSERT_EQ(lines.size(), 3u) << outcome.trace;
  EXPECT_EQ(lines[0].rfind("kestro: cannot read the folder " + deepWindows, 0), 0u) << lines[0];
  const std::string tooLong = ": File name too long; its files are not catalogued";
  EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), tooLong.size())), tooLong);
  EXPECT_EQ(lines[1],
            "kestro: cannot read the folder c:\\test\\locked\\: Permission denied; its files are "
            "not catalogued");
  EXPECT_EQ(lines[2],
            "kestro: 2 folders of the music folder could not be read; the files in them are not "
            "catalogued");
  EXPECT_EQ(queryRows("SELECT filename FROM files"), Rows{"a.mp3"});
  EXPECT_EQ(queryRows("SELECT version FROM KestroConfig"), Rows{"256"});
  ::chmod((workspace.musicFolder() + "/locked").c_str(), 0755);
  // A tree deeper than a path can name is removed from inside.
  EXPECT_EQ(std::system(("rm -rf '" + workspace.musicFolder() + "/deep'").c_str()), 0);
}

// Root may write anywhere; an ordinary user is refused as the cases mean.
bool asAnOrdinaryUser() {
  return ::geteuid() != 0 ||
         (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
}

TEST(CatalogueTest, ACatalogueThatCannotBeOpenedOrMadeSaysTheSystemsReason) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* failure;
  };
  const Case cases[] = {
      {"a working folder its user may not write",
       [] { ::chmod(".", 0555); },
       "cannot create files.db: unable to create database file: Permission denied"},
      {"a catalogue its user may not read",
       [] {
         buildCatalogue();
         ::chmod("files.db", 0);
       },
       "cannot open files.db: unable to open database file: Permission denied"},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
    c.prepare();
    const Outcome outcome = buildInChild(asAnOrdinaryUser);
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
  }
}

TEST(CatalogueTest, ARebuildWhoseReadersCannotStartIsNotCommitted) {
  TempWorkspace workspace;
  workspace.addMusicFile("a.mp3", taggedFile("A", "Foo"));
  workspace.addMusicFile("b.mp3", taggedFile("B", "Bar"));
  const Outcome outcome = buildInChild(testing::refuseNewProcesses);
  EXPECT_EQ(outcome.failure,
            "cannot rebuild files.db: no tags can be read: cannot start a reader: "
            "Resource temporarily unavailable");
  // No file is to blame, so none is named.
  EXPECT_EQ(messageLines(outcome.trace), Rows{}) << outcome.trace;
  EXPECT_NE(queryRows("SELECT version FROM KestroConfig"), Rows{"256"});
  // The next start rebuilds, and reads the tags.
  EXPECT_NE(buildCatalogue().find(kRebuildTrace), std::string::npos);
  EXPECT_EQ(queryRows("SELECT filename, tags FROM files ORDER BY key"),
            (Rows{"a.mp3|(null),title,artist", "b.mp3|(null),title,artist"}));
}

}  // namespace
}  // namespace kestro
