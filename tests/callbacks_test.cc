/*
 * Calls the volume's callbacks straight through the table kKestroOperations, with no drive
 * mounted, and checks results, output structures and trace lines on standard error. The callbacks
 * take no DatabaseWrapper, so each test first writes its music files and then builds one over
 * them, and keeps it alive during the calls. Listings come back through recordEntry, which appends
 * to whatever vector the shared pointer recorded points at.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/operations_table.h"
#include "catalogue/database_wrapper.h"
#include "tests/test_support.h"
#include "text/text.h"
#include "volume/callbacks.h"

namespace kestro {
namespace {

using testing::Id3v2Writer;
using testing::TempWorkspace;
using testing::RecordedEntry;
using testing::recordEntry;
using testing::recorded;

class CallbacksTest : public ::testing::Test {
 protected:
  // The files must exist before the wrapper is built, because its constructor is what catalogues
  // them. The three differ in tags on purpose: a.mp3 has title, artist and genre, b.mp3 has title
  // and album, and the text file has none.
  void SetUp() override {
    workspace_.addMusicFile("a.mp3",
                            Id3v2Writer(3).text("TIT2", "A").text("TPE1", "Foo").text("TCON", "(17)").bytes());
    workspace_.addMusicFile("b.mp3", Id3v2Writer(3).text("TIT2", "B").text("TALB", "X").bytes());
    workspace_.addMusicFile("c\xC3\xA9.txt", {'c'});
    testing::captureStandardError([&] { wrapper_ = std::make_unique<DatabaseWrapper>(); });
    recorded = &entries_;
  }
  void TearDown() override {
    // The pointer is cleared before entries_ is destroyed, so it does not dangle between tests.
    recorded = nullptr;
    // Reset here, not left to the member's destructor, so that whatever closing writes to standard
    // error is captured too.
    testing::captureStandardError([&] { wrapper_.reset(); });
  }

  TempWorkspace workspace_;
  std::unique_ptr<DatabaseWrapper> wrapper_;
  std::vector<RecordedEntry> entries_;
  DOKAN_FILE_INFO info_{};
};

TEST_F(CallbacksTest, ListingGivesFilesThenTagFoldersWithTheirAttributes) {
  std::string trace;
  trace = testing::captureStandardError(
      [&] { EXPECT_EQ(kKestroOperations.FindFiles(u"\\", recordEntry, &info_), 0); });
  EXPECT_EQ(trace, "->  KestroFindFiles(\\)\n");
  // 17 is the directory attribute (16) plus the read-only attribute (1); files are listed with 1
  // alone.
  const std::vector<RecordedEntry> expected = {
      {"a.mp3", 1, 0},  {"b.mp3", 1, 0},   {"c\xC3\xA9.txt", 1, 0}, {"album", 17, 0},
      {"artist", 17, 0}, {"genre", 17, 0}, {"title", 17, 0},
  };
  EXPECT_EQ(entries_, expected);

  // recordEntry only appends, so without this the root's seven entries would fail the check for an
  // empty listing below.
  entries_.clear();
  trace = testing::captureStandardError(
      [&] { EXPECT_EQ(kKestroOperations.FindFiles(u"\\nosuchtag", recordEntry, &info_), 0); });
  EXPECT_EQ(trace, "->  KestroFindFiles(\\nosuchtag)\n");
  EXPECT_TRUE(entries_.empty());

  trace = testing::captureStandardError(
      [&] { kKestroOperations.FindFiles(u"\\artist=Foo\\genre", recordEntry, &info_); });
  // Only a.mp3 has artist Foo. Of its three tags the path has used artist and genre, which leaves
  // title; album is absent because only b.mp3 has one.
  EXPECT_EQ(entries_, (std::vector<RecordedEntry>{{"a.mp3", 1, 0}, {"title", 17, 0}}));
}

TEST_F(CallbacksTest, EveryPathIsAReadOnlyFolder) {
  for (const char16_t* path : {u"\\", u"\\a.mp3", u"\\not\\catalogued", u"\\caf\u00e9"}) {
    BY_HANDLE_FILE_INFORMATION information{};
    // A marker value: if the callback wrote a size or cleared the structure, 99 would be gone.
    information.nFileSizeLow = 99;
    const std::string trace = testing::captureStandardError([&] {
      EXPECT_EQ(kKestroOperations.GetFileInformation(path, &information, &info_), 0);
    });
    EXPECT_EQ(information.dwFileAttributes, 17u);
    EXPECT_EQ(information.nFileSizeLow, 99u) << "only the attributes are written";
    EXPECT_EQ(trace, "GetFileInformation(" + toNarrow(path, -1) + ")\n");
  }
}

// No tag name begins with ".": such a name is something only where its
// folder lists a file of that name. Desktops create their trash and their
// settings under such names once a look-up says there is nothing.
TEST(DotNamesTest, ADotNameIsFoundOnlyWhereItsFolderListsIt) {
  TempWorkspace workspace;
  // Two files share the name .hidden, and only this one is tagged. It has an artist but no title,
  // so the name is found below \artist and \artist=Foo, but not below \title or \artist=Bar.
  workspace.addMusicFile("d/.hidden", Id3v2Writer(3).text("TPE1", "Foo").bytes());
  workspace.addMusicFile("e/.hidden", {'x'});
  workspace.addMusicFile(".DS_Store", {'x'});
  workspace.addMusicFile("a.mp3", Id3v2Writer(3).text("TIT2", "A").bytes());
  std::unique_ptr<DatabaseWrapper> wrapper;
  testing::captureStandardError([&] { wrapper = std::make_unique<DatabaseWrapper>(); });
  ASSERT_TRUE(wrapper->ok()) << wrapper->failure();
  struct Lookup {
    const char16_t* path;
    int result;
  };
  const Lookup lookups[] = {
      {u"\\.hidden", 0},
      {u"\\.DS_Store", 0},
      {u"\\artist=Foo\\.hidden", 0},
      {u"\\artist\\.hidden", 0},
      // A listed dot-file is a folder like every listed file, and so are the
      // names inside it.
      {u"\\.hidden\\artist", 0},
      {u"\\title\\.hidden", -kErrorFileNotFound},
      {u"\\artist=Bar\\.hidden", -kErrorFileNotFound},
      {u"\\.Trash-0", -kErrorFileNotFound},
      {u"\\.Trash-0\\info", -kErrorFileNotFound},
      {u"\\artist\\.xdg-volume-info", -kErrorFileNotFound},
      {u"\\.hidden\\.directory", -kErrorFileNotFound},
      // Every other path keeps its meaning, whether it matches or not.
      {u"\\New Folder", 0},
      {u"\\artist=.Foo", 0},
      {u"\\a.mp3\\x.1.trashinfo", 0},
  };
  for (const auto& lookup : lookups) {
    BY_HANDLE_FILE_INFORMATION information{};
    const std::string trace = testing::captureStandardError([&] {
      // The file info is null here, so this callback has to work without one.
      EXPECT_EQ(kKestroOperations.GetFileInformation(lookup.path, &information, nullptr),
                lookup.result)
          << toNarrow(lookup.path, -1);
    });
    // A look-up that finds nothing is traced just like one that succeeds.
    EXPECT_EQ(trace, "GetFileInformation(" + toNarrow(lookup.path, -1) + ")\n");
    if (lookup.result == 0) {
      EXPECT_EQ(information.dwFileAttributes, 17u);
    }
  }
  testing::captureStandardError([&] { wrapper.reset(); });
}

TEST_F(CallbacksTest, FixedResultsChangeNothing) {
  const DOKAN_OPERATIONS& ops = kKestroOperations;
  const char16_t* path = u"\\a.mp3";
  EXPECT_EQ(ops.CreateFile(path, kGenericRead | kGenericWrite, 0, kTruncateExisting, 0, &info_), 0);
  EXPECT_EQ(ops.OpenDirectory(path, &info_), 0);
  EXPECT_EQ(ops.CreateDirectory(u"\\new", &info_), 0);
  // The count and the buffer start with marker values, so a read that reports success without
  // delivering anything can be told from one that wrote zero.
  std::uint32_t count = 12345;
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(ops.ReadFile(path, buffer, sizeof buffer, &count, 0, &info_), 0);
  EXPECT_EQ(count, 12345u) << "the byte count is not written";
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  EXPECT_EQ(ops.WriteFile(path, buffer, sizeof buffer, &count, 0, &info_), 0);
  EXPECT_EQ(count, 12345u);
  EXPECT_EQ(ops.FlushFileBuffers(path, &info_), 0);
  EXPECT_EQ(ops.SetFileAttributes(path, 0, &info_), 0);
  EXPECT_EQ(ops.SetFileTime(path, nullptr, nullptr, nullptr, &info_), 0);
  EXPECT_EQ(ops.DeleteFile(path, &info_), 0);
  EXPECT_EQ(ops.DeleteDirectory(u"\\artist", &info_), 0);
  // The only call in this test that must fail; the others report success although they do nothing.
  EXPECT_LT(ops.MoveFile(path, u"\\b.mp3", 1, &info_), 0);
  EXPECT_EQ(ops.SetEndOfFile(path, 0, &info_), 0);
  EXPECT_EQ(ops.LockFile(path, 0, 1, &info_), 0);
  EXPECT_EQ(ops.UnlockFile(path, 0, 1, &info_), 0);
  EXPECT_EQ(ops.Cleanup(path, &info_), 0);
  EXPECT_EQ(ops.CloseFile(path, &info_), 0);
  EXPECT_EQ(ops.FindFilesWithPattern, nullptr);
  EXPECT_EQ(ops.GetDiskFreeSpace, nullptr);
  EXPECT_EQ(ops.GetVolumeInformation, nullptr);
  // The inner check tests the result while the outer one compares the captured trace.
  EXPECT_EQ(testing::captureStandardError([&] { EXPECT_EQ(ops.Unmount(&info_), 0); }), "Unmount\n");
  // Nothing on disk changed.
  EXPECT_EQ(testing::queryRows("SELECT count(*) FROM files"), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace kestro
