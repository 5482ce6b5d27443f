/*
 * Calls the playable volume's callbacks directly through kKestroPlayableOperations, with nothing
 * mounted, and compares what they give with a small catalogued music folder. Each test starts from
 * the same files and a fresh catalogue. Look-ups and listings go by path and write a trace to
 * standard error, which is captured; reads go through the Context that CreateFile leaves in info_
 * and CloseFile clears. The catalogue is not rebuilt when a test deletes a file, which shows where
 * an answer depends on the real file.
 */
#include "volume/playable_callbacks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/operations_table.h"
#include "catalogue/database_wrapper.h"
#include "tests/test_support.h"
#include "text/text.h"
#include "views/unique_file_names.h"

namespace kestro {
namespace {

using testing::Bytes;
using testing::Id3v2Writer;
using testing::TempWorkspace;
using testing::RecordedEntry;
using testing::recordEntry;
using testing::recorded;

// Ten files, each with its own length and fill byte, so a size or a byte read back tells which
// file answered. Three share the name song.mp3, which forces the listed names to differ from the
// real ones.
class PlayableCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The titles make "title" a tag name.
    workspace_.addMusicFile(
        "d1/song.mp3", testing::concat({Id3v2Writer(3).text("TIT2", "S1").bytes(), Bytes(100, 1)}));
    // The one file with an artist, so \artist=Foo leads to this file alone.
    workspace_.addMusicFile(
        "d2/song.mp3",
        testing::concat(
            {Id3v2Writer(3).text("TIT2", "S2").text("TPE1", "Foo").bytes(), Bytes(200, 2)}));
    // No tag from here on: these files show at the root but not under \title.
    workspace_.addMusicFile("d3/song.mp3", Bytes(300, 3));
    workspace_.addMusicFile("d1/Title", Bytes(1, 4));
    workspace_.addMusicFile("d1/x [5].mp3", Bytes(2, 5));
    workspace_.addMusicFile("d1/.hidden", Bytes(3, 6));
    workspace_.addMusicFile("d2/.hidden", Bytes(4, 7));
    workspace_.addMusicFile("d1/a.b.c", Bytes(5, 8));
    workspace_.addMusicFile("d2/a.b.c", Bytes(6, 9));
    workspace_.addMusicFile("d1/noext", Bytes(7, 10));
    testing::captureStandardError([&] { wrapper_ = std::make_unique<DatabaseWrapper>(); });
    ASSERT_TRUE(wrapper_->ok()) << wrapper_->failure();
    // Comes after the catalogue is known to be good, since the names are those of its files.
    indexFileNames();
    // recordEntry is a plain function and finds its target through this global, so it is set anew
    // for each fixture.
    recorded = &entries_;
  }
  void TearDown() override {
    // entries_ goes away with the fixture, so the global must not keep pointing at it.
    recorded = nullptr;
    testing::captureStandardError([&] { wrapper_.reset(); });
  }

  long long keyOf(const std::string& folder, const std::string& name) const {
    // The catalogue holds folders in drive form with a closing backslash: d1 is c:\test\d1\. No
    // row, or more than one, gives -1 instead of an exception.
    const auto rows = testing::queryRows("SELECT key FROM files WHERE path='c:\\test\\" + folder +
                                         "\\' AND filename='" + name + "'");
    return rows.size() == 1 ? std::stoll(rows[0]) : -1;
  }
  std::string k(const std::string& folder, const std::string& name) const {
    return std::to_string(keyOf(folder, name));
  }

  TempWorkspace workspace_;
  std::unique_ptr<DatabaseWrapper> wrapper_;
  std::vector<RecordedEntry> entries_;
  // Shared by all calls of a test, since its Context carries the open file from one call to the
  // next; zero means no file is open.
  DOKAN_FILE_INFO info_{};
};

TEST_F(PlayableCallbacksTest, EveryFileHasANameOfItsOwnThatLeadsBackToIt) {
  struct Case {
    std::string folder, name, listed;
  };
  // The folder goes in before the last dot: a.b.c in d1 becomes a.b (d1).c. A leading dot starts
  // no extension, so .hidden becomes .hidden (d1), and noext, used once, stays as it is.
  const std::vector<Case> cases = {
      {"d1", "song.mp3", "song (d1).mp3"},
      {"d2", "song.mp3", "song (d2).mp3"},
      {"d3", "song.mp3", "song (d3).mp3"},
      // A tag's name, whatever its case, stays the tag folder's.
      {"d1", "Title", "Title (d1)"},
      // A name that looks like a suffix but names no other file is its own.
      {"d1", "x [5].mp3", "x [5].mp3"},
      {"d1", ".hidden", ".hidden (d1)"},
      {"d2", ".hidden", ".hidden (d2)"},
      {"d1", "a.b.c", "a.b (d1).c"},
      {"d2", "a.b.c", "a.b (d2).c"},
      {"d1", "noext", "noext"},
  };
  for (const auto& c : cases) {
    const long long key = keyOf(c.folder, c.name);
    EXPECT_EQ(uniqueFileName(key, "c:\\test\\" + c.folder + "\\", c.name), c.listed)
        << c.folder << "/" << c.name;
    // The way back from the listed name must reach the same key, or a look-up by path could answer
    // with another file.
    EXPECT_EQ(keyOfUniqueFileName(c.listed), key) << c.listed;
  }
  EXPECT_EQ(keyOfUniqueFileName("nothing.mp3"), std::nullopt);

  // Each lists under that name, and is found by it from any listing that
  // holds it; the other spellings are folders.
  testing::captureStandardError(
      [&] { kKestroPlayableOperations.FindFiles(u"\\", recordEntry, &info_); });
  // At least, not exactly: the root may list tag folders beside the files.
  ASSERT_GE(entries_.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    BY_HANDLE_FILE_INFORMATION information{};
    const std::u16string path = toWide(("\\" + cases[i].listed).c_str(), -1);
    testing::captureStandardError([&] {
      EXPECT_EQ(kKestroPlayableOperations.GetFileInformation(path.c_str(), &information, &info_),
                0);
    });
    // Read-only without the directory bit, so \Title (d1) is a file while \Title below is a
    // folder.
    EXPECT_EQ(information.dwFileAttributes, kFileAttributeReadOnly) << cases[i].listed;
  }
  // Other spellings are tag folders when every segment names a tag, and
  // else nothing: a name is what its listing says.
  struct Lookup {
    std::string path;
    // Callbacks return 0 or a negated Windows error code.
    int result;
  };
  const std::vector<Lookup> lookups = {
      {"\\Title", 0},
      {"\\title=S1", 0},
      {"\\ARTIST=Foo\\title", 0},
      {"\\artist=NoSuchArtist", 0},
      // A shared name is no file's, and a suffix is spelled as listed.
      {"\\song.mp3", -kErrorFileNotFound},
      {"\\song (D2).mp3", -kErrorFileNotFound},
      {"\\song (test - d2).mp3", -kErrorFileNotFound},
      {"\\title\\song (d3).mp3", -kErrorFileNotFound},
      {"\\artist=Foo\\song (d1).mp3", -kErrorFileNotFound},
      {"\\d1", -kErrorFileNotFound},
      {"\\d1\\artist", -kErrorFileNotFound},
      {"\\composer", -kErrorFileNotFound},
      {"\\.Trash-0", -kErrorFileNotFound},
      {"\\title\\New Folder", -kErrorFileNotFound},
  };
  for (const auto& lookup : lookups) {
    BY_HANDLE_FILE_INFORMATION information{};
    const std::u16string wide = toWide(lookup.path.c_str(), -1);
    const std::string trace = testing::captureStandardError([&] {
      EXPECT_EQ(kKestroPlayableOperations.GetFileInformation(wide.c_str(), &information, &info_),
                lookup.result)
          << lookup.path;
    });
    // One line a look-up, with the path as it was asked for, whether or not it was found.
    EXPECT_EQ(trace, "GetFileInformation(" + lookup.path + ")\n");
    if (lookup.result == 0) {
      // 17 is the directory bit, 16, plus the read-only bit, 1.
      EXPECT_EQ(information.dwFileAttributes, 17u) << lookup.path;
    }
  }
}

TEST_F(PlayableCallbacksTest, ListingAndInformationGiveTheRealFilesSizeAndTimes) {
  const std::string trace = testing::captureStandardError(
      [&] { kKestroPlayableOperations.FindFiles(u"\\artist=Foo", recordEntry, &info_); });
  EXPECT_EQ(trace, "->  KestroFindFiles(\\artist=Foo)\n");
  // Taken from the disk, because the tag written ahead of the 200 filler bytes counts too.
  const std::string songSize =
      std::to_string(std::filesystem::file_size(workspace_.musicFolder() + "/d2/song.mp3"));
  // The file keeps its suffix though no other song.mp3 is listed here. Of the tag folders title is
  // left, as the path has already used artist.
  EXPECT_EQ(entries_, (std::vector<RecordedEntry>{
                          {"song (d2).mp3", 1, std::stoull(songSize)},
                          {"title", 17, 0}}));

  struct stat real {};
  ASSERT_EQ(::stat((workspace_.musicFolder() + "/d1/noext").c_str(), &real), 0);
  BY_HANDLE_FILE_INFORMATION information{};
  testing::captureStandardError([&] {
    EXPECT_EQ(kKestroPlayableOperations.GetFileInformation(u"\\noext", &information, &info_), 0);
  });
  EXPECT_EQ(information.dwFileAttributes, kFileAttributeReadOnly);
  EXPECT_EQ(information.nFileSizeLow, 7u);
  const std::uint64_t writeTime =
      (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
      information.ftLastWriteTime.dwLowDateTime;
  // A FILETIME counts 100-nanosecond ticks from 1601. Dividing by 10000000 gives whole seconds,
  // and 11644473600 is the number of seconds from 1601 to 1970, where st_mtime starts.
  EXPECT_EQ(writeTime / 10000000u - 11644473600u, static_cast<std::uint64_t>(real.st_mtime));

  // Gone since the catalogue was built: not found, and left out of listings.
  ASSERT_EQ(::unlink((workspace_.musicFolder() + "/d1/noext").c_str()), 0);
  testing::captureStandardError([&] {
    EXPECT_EQ(kKestroPlayableOperations.GetFileInformation(u"\\noext", &information, &info_),
              -kErrorFileNotFound);
  });
  // The recorder adds to what is there, so the earlier listing is dropped first.
  entries_.clear();
  testing::captureStandardError(
      [&] { kKestroPlayableOperations.FindFiles(u"\\", recordEntry, &info_); });
  for (const auto& entry : entries_) EXPECT_NE(entry.name, "noext");
}

TEST_F(PlayableCallbacksTest, OpenReadAndCloseGoToTheRealFile) {
  const DOKAN_OPERATIONS& ops = kKestroPlayableOperations;
  const std::u16string path = toWide("\\song (d3).mp3", -1);
  EXPECT_EQ(ops.CreateFile(path.c_str(), kGenericRead | kGenericWrite, 3, kOpenExisting, 0, &info_),
            -kErrorAccessDenied);
  // A refused open leaves no Context, so there is nothing to close before the next try.
  EXPECT_EQ(info_.Context, 0u);
  ASSERT_EQ(ops.CreateFile(path.c_str(), kGenericRead, 3, kOpenExisting, 0, &info_), 0);
  ASSERT_NE(info_.Context, 0u);
  struct Read {
    std::int64_t offset;
    std::uint32_t length;
    std::uint32_t expected;
  };
  // The file holds 300 bytes: 10 asked for at 295 give the last 5, and a read at or past the end
  // succeeds with 0.
  for (const Read& read :
       {Read{0, 10, 10}, Read{295, 10, 5}, Read{299, 1, 1}, Read{300, 4, 0}, Read{1000, 4, 0}}) {
    std::vector<char> buffer(read.length, 'x');
    // A value no read here can give, so a count left unwritten shows.
    std::uint32_t count = 12345;
    EXPECT_EQ(ops.ReadFile(path.c_str(), buffer.data(), read.length, &count, read.offset, &info_),
              0);
    EXPECT_EQ(count, read.expected) << "offset " << read.offset;
    for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(buffer[i], 3) << "offset " << read.offset;
  }
  // The open file answers for itself, even after its name is gone.
  ASSERT_EQ(::unlink((workspace_.musicFolder() + "/d3/song.mp3").c_str()), 0);
  BY_HANDLE_FILE_INFORMATION information{};
  testing::captureStandardError(
      [&] { EXPECT_EQ(ops.GetFileInformation(path.c_str(), &information, &info_), 0); });
  // The size comes through the open handle: the path alone no longer finds the file, as the
  // CreateFile after the close shows.
  EXPECT_EQ(information.nFileSizeLow, 300u);
  EXPECT_EQ(ops.CloseFile(path.c_str(), &info_), 0);
  EXPECT_EQ(info_.Context, 0u);
  EXPECT_EQ(ops.CreateFile(path.c_str(), kGenericRead, 3, kOpenExisting, 0, &info_),
            -kErrorFileNotFound);

  // A folder opens and reads as without the switch.
  EXPECT_EQ(ops.CreateFile(u"\\title", kGenericRead, 3, kOpenExisting, 0, &info_), 0);
  // A folder leaves Context at zero, so the read below has no file to go to.
  EXPECT_EQ(info_.Context, 0u);
  std::uint32_t count = 12345;
  char buffer[4];
  EXPECT_EQ(ops.ReadFile(u"\\title", buffer, sizeof buffer, &count, 0, &info_), 0);
  // The read of a folder reports success but leaves count as it was.
  EXPECT_EQ(count, 12345u);
  EXPECT_EQ(ops.CloseFile(u"\\title", &info_), 0);
}

// Where recordFileIndex puts its pairs, as the callback has no argument for a target. It must be
// set before a listing that uses it, since it is followed without a null check.
std::vector<std::pair<std::string, std::uint64_t>>* indexedEntries = nullptr;

// Records each listed name with the file index its record carries.
int recordFileIndex(WIN32_FIND_DATAW* findData, DOKAN_FILE_INFO*) {
  // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 is
  // undefined.
  indexedEntries->emplace_back(toNarrow(findData->cFileName, -1),
                               (std::uint64_t{findData->nFileIndexHigh} << 32) |
                                   findData->nFileIndexLow);
  return 0;
}

std::uint64_t fileIndexOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
}

// One catalogued file is one file on every path that lists it: its key is
// its file index in look-ups, listings and through an open handle alike,
// and it says it has several names. Folders carry none.
TEST_F(PlayableCallbacksTest, EveryPathOfAFileGivesItsKeyAsItsFileIndex) {
  const DOKAN_OPERATIONS& ops = kKestroPlayableOperations;
  // Were the row missing, -1 would turn into the largest 64-bit value, which no comparison below
  // would take for a real key.
  const std::uint64_t key = static_cast<std::uint64_t>(keyOf("d2", "song.mp3"));
  const std::string name = "song (d2).mp3";
  // The root, a value of each tag, and nested tag folders spelled in another case all lead to the
  // same file.
  for (const std::string& path : {"\\" + name, "\\artist=Foo\\" + name, "\\title=S2\\" + name,
                                 "\\TITLE\\artist\\" + name}) {
    BY_HANDLE_FILE_INFORMATION information{};
    testing::captureStandardError([&] {
      EXPECT_EQ(ops.GetFileInformation(toWide(path.c_str(), -1).c_str(), &information, &info_), 0)
          << path;
    });
    EXPECT_EQ(fileIndexOf(information), key) << path;
    EXPECT_GE(information.nNumberOfLinks, 2u) << path;
  }
  BY_HANDLE_FILE_INFORMATION folder{};
  testing::captureStandardError(
      [&] { EXPECT_EQ(ops.GetFileInformation(u"\\artist=Foo", &folder, &info_), 0); });
  EXPECT_EQ(fileIndexOf(folder), 0u);

  std::vector<std::pair<std::string, std::uint64_t>> listed;
  indexedEntries = &listed;
  testing::captureStandardError([&] { ops.FindFiles(u"\\title", recordFileIndex, &info_); });
  // Reset at once, because listed is a local and the global outlives it.
  indexedEntries = nullptr;
  // The order is compared too: files first, then the folder. The song of d3 has no title and so is
  // absent, and artist carries 0 as a folder.
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"song (d1).mp3", static_cast<std::uint64_t>(keyOf("d1", "song.mp3"))},
      {name, key},
      {"artist", 0}};
  EXPECT_EQ(listed, expected);

  const std::u16string wide = toWide(("\\title\\" + name).c_str(), -1);
  ASSERT_EQ(ops.CreateFile(wide.c_str(), kGenericRead, 3, kOpenExisting, 0, &info_), 0);
  // There is a host file between the open and the close of a file; after the close the answer is
  // null again.
  EXPECT_NE(ops.OpenedHostFile(&info_), nullptr);
  BY_HANDLE_FILE_INFORMATION opened{};
  // Context is set now, so this asks the open file, and its index must agree with the look-ups by
  // path above.
  testing::captureStandardError(
      [&] { EXPECT_EQ(ops.GetFileInformation(wide.c_str(), &opened, &info_), 0); });
  EXPECT_EQ(fileIndexOf(opened), key);
  EXPECT_EQ(ops.CloseFile(wide.c_str(), &info_), 0);
  EXPECT_EQ(ops.OpenedHostFile(&info_), nullptr);
  ASSERT_EQ(ops.CreateFile(u"\\title", kGenericRead, 3, kOpenExisting, 0, &info_), 0);
  EXPECT_EQ(ops.OpenedHostFile(&info_), nullptr) << "a folder opens no host file";
  EXPECT_EQ(ops.CloseFile(u"\\title", &info_), 0);
}

}  // namespace
}  // namespace kestro
