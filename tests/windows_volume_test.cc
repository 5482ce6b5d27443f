// The volume through the binding to Dokany 2.x, driven by a stand-in of
// dokan2.dll built from the library's public headers (dokan_stand_in/): it
// mounts nothing, but calls the binding's callbacks as the library would,
// from several threads, and notes what came back. What the real driver and
// Explorer do on a real Windows machine is not covered here.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/operations_table.h"
#include "catalogue/database_wrapper.h"
#include "catalogue/follow/catalogue_follower.h"
#include "catalogue/recorded_tags.h"
#include "platform/dokan.h"
#include "tests/test_support.h"
#include "views/unique_file_names.h"
#include "volume/catalogue_changes.h"

namespace kestro {
namespace {

using testing::Id3v2Writer;
using testing::TempWorkspace;

// The volume is write-protected: what would make, replace or delete a name
// is refused as such (0xC00000A2), never as a name that is already there.
// Opening a folder "if it exists, else making it" opens a tag folder; a
// name that is nothing would be made (with --playable; without it every
// such path is a folder).
std::string changes(bool playable) {
  return std::string(
             "create \\New folder disposition 2 status 0xC00000A2\n"
             "create \\a.mp3 disposition 2 status 0xC00000A2\n"
             "create \\copy.mp3 disposition 5 status 0xC00000A2\n"
             "create \\artist disposition 3 status 0x00000000\n"
             "create \\New folder disposition 3 status ") +
         (playable ? "0xC00000A2\n" : "0x00000000\n") +
         "create \\a.mp3 disposition 1 status 0xC00000A2\n"
         "create \\a.mp3 disposition 1 status 0xC00000A2\n"
         "delete file status 0xC00000A2\n"
         "delete folder status 0xC00000A2\n";
}

class WindowsVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded here too, so that what it noted outlives the binding's use.
    standIn_ = ::LoadLibraryW(L"dokan2.dll");
    ASSERT_NE(standIn_, nullptr);
    workspace_.addMusicFile("a.mp3",
                            Id3v2Writer(3).text("TIT2", "A").text("TPE1", "Foo").text("TCON", "(17)").bytes());
    workspace_.addMusicFile("b.mp3", Id3v2Writer(3).text("TIT2", "B").text("TALB", "X").bytes());
    workspace_.addMusicFile("c\xC3\xA9.txt", {'c'});
    testing::captureStandardError([&] { wrapper_ = std::make_unique<DatabaseWrapper>(); });
    wrapper_->beginReading(followsChanges());
  }
  // A volume whose catalogue is written while mounted reads it as such.
  virtual bool followsChanges() const { return false; }

  void TearDown() override {
    testing::captureStandardError([&] { wrapper_.reset(); });
    if (standIn_ != nullptr) ::FreeLibrary(standIn_);
  }

  // Mounts with `threadCount`; returns the trace on standard error, and
  // what the stand-in noted in `noted`.
  std::string mount(std::int32_t threadCount, int& result, std::string& noted, bool playable = false) {
    DOKAN_OPTIONS options{};
    options.DriveLetter = u'M';
    options.ThreadCount = threadCount;
    options.DebugMode = 1;
    options.ListedFilesAreFiles = playable ? 1 : 0;
    options.FilesMayChange = playable ? 1 : 0;
    if (playable) indexFileNames();
    const std::string trace = testing::captureStandardError([&] {
      result = DokanMain(&options, playable ? &kKestroPlayableOperations : &kKestroOperations);
    });
    using Record = const char* (*)();
    const auto record = reinterpret_cast<Record>(reinterpret_cast<void*>(::GetProcAddress(standIn_, "StandInRecord")));
    noted = record != nullptr ? record() : "";
    return trace;
  }

  // Mounts with the paths of `lines` browsed too; each line is to be in
  // what the stand-in noted.
  void expectBrowsed(bool playable,
                     const std::vector<std::pair<std::wstring, std::string>>& lines) {
    using BrowseAlso = void (*)(const wchar_t*);
    const auto browseAlso = reinterpret_cast<BrowseAlso>(
        reinterpret_cast<void*>(::GetProcAddress(standIn_, "StandInBrowseAlso")));
    ASSERT_NE(browseAlso, nullptr);
    for (const auto& line : lines) browseAlso(line.first.c_str());
    int result = -100;
    std::string noted;
    mount(2, result, noted, playable);
    EXPECT_EQ(result, kDokanSuccess);
    for (const auto& line : lines) {
      EXPECT_NE(noted.find(line.second + "\n"), std::string::npos) << line.second;
    }
    if (HasFailure()) ADD_FAILURE() << "noted:\n" << noted;
  }

  HMODULE standIn_ = nullptr;
  TempWorkspace workspace_;
  std::unique_ptr<DatabaseWrapper> wrapper_;
};

TEST_F(WindowsVolumeTest, ListingsAttributesAndReadOnlyAnswersReachTheLibrary) {
  int result = -100;
  std::string noted;
  const std::string trace = mount(4, result, noted);
  EXPECT_EQ(result, kDokanSuccess);
  // Every path opens as a folder and looks like one (17: read-only folder);
  // listings give the files (1: read-only), then the further tags.
  const std::string listings =
      "list \\ open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000: "
      "a.mp3[1,0] b.mp3[1,0] c\xC3\xA9.txt[1,0] album[17,0] artist[17,0] genre[17,0] title[17,0]\n"
      "list \\artist open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000: "
      "a.mp3[1,0] genre[17,0] title[17,0]\n"
      "list \\artist=Foo open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000: "
      "a.mp3[1,0] genre[17,0] title[17,0]\n"
      "list \\artist=Foo\\genre open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000: "
      "a.mp3[1,0] title[17,0]\n"
      "list \\genre=Rock\\album open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000:\n"
      "list \\nosuchtag open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000:\n"
      "list \\a.mp3 open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000:\n";
  EXPECT_EQ(noted,
            "init\n"
            "main version 231 single 0 options 0x00000048 mount M:\\\n" +
                listings +
                "4 threads agree\n"
                // Reading gives nothing and no count; writing "succeeds" and
                // changes nothing; a rename is refused.
                "read open 0x00000000 folder 0 status 0x00000000 count 0 buffer untouched\n"
                "write status 0x00000000 count 0\n"
                "move status 0xC0000002\n" +
                changes(false) +
                "unmounted\n"
                "shutdown\n");
  EXPECT_NE(trace.find("Mounted drive M: at M:\\\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("->  KestroFindFiles(\\artist=Foo\\genre)\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("GetFileInformation(\\nosuchtag)\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Unmounted drive M: from M:\\\nUnmount\n"), std::string::npos) << trace;
}

// Playable: a listed file opens as a file (and not as a folder) and reads
// the real file's bytes; its listing and look-up give its real size.
TEST_F(WindowsVolumeTest, PlayableFilesOpenAsFilesAndReadTheirBytes) {
  int result = -100;
  std::string noted;
  mount(4, result, noted, true);
  EXPECT_EQ(result, kDokanSuccess);
  // Listings give each file's real size (a.mp3 is its 51-byte tag); a
  // listed file refuses to open as a folder and opens as a file.
  EXPECT_EQ(noted,
            "init\n"
            "main version 231 single 0 options 0x00000048 mount M:\\\n"
            "list \\ open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000: "
            "a.mp3[1,51] b.mp3[1,34] c\xC3\xA9.txt[1,1] album[17,0] artist[17,0] genre[17,0] title[17,0]\n"
            "list \\artist open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000: "
            "a.mp3[1,51] genre[17,0] title[17,0]\n"
            "list \\artist=Foo open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000: "
            "a.mp3[1,51] genre[17,0] title[17,0]\n"
            "list \\artist=Foo\\genre open 0x00000000 folder 1 info 0x00000000 attributes 17 find "
            "0x00000000: a.mp3[1,51] title[17,0]\n"
            "list \\genre=Rock\\album open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000:\n"
            // A name that is neither listed nor a tag is nothing.
            "list \\nosuchtag open 0xC0000034 folder 0 info 0xC0000034 attributes 0 find 0x00000000:\n"
            "list \\a.mp3 open 0xC0000103 folder 0 info 0x00000000 attributes 1 find 0x00000000:\n"
            "4 threads agree\n"
            // The first 16 bytes are read: the tag's header, "ID3", version 3.
            "read open 0x00000000 folder 0 status 0x00000000 count 16 buffer ID3\x03"
            "\n"
            "write status 0x00000000 count 0\n"
            "move status 0xC0000002\n" +
                changes(true) +
                "unmounted\n"
                "shutdown\n");
}

TEST_F(WindowsVolumeTest, ThreadCountBecomesTheLibrarysSingleThreadSwitch) {
  struct Case {
    std::int32_t threadCount;
    const char* mainLine;
  };
  // The library has no count: one thread is asked for as such, any other
  // number leaves the threads to the library.
  const Case cases[] = {
      {1, "main version 231 single 1 options 0x00000048 mount M:\\\n"},
      {2, "main version 231 single 0 options 0x00000048 mount M:\\\n"},
      {0, "main version 231 single 0 options 0x00000048 mount M:\\\n"},
      {-3, "main version 231 single 0 options 0x00000048 mount M:\\\n"},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    int result = -100;
    std::string noted;
    mount(c.threadCount, result, noted);
    EXPECT_EQ(result, kDokanSuccess) << c.threadCount;
    const std::string fresh = noted.substr(seen);
    seen = noted.size();
    EXPECT_NE(fresh.find(c.mainLine), std::string::npos) << c.threadCount << ": " << fresh;
    EXPECT_NE(fresh.find(c.threadCount == 1 ? "1 threads agree" : "4 threads agree"), std::string::npos)
        << c.threadCount;
  }
}

// A Windows name cannot hold "/" or "\" either: a value that holds them
// is entered with U+F02F and U+F05C in their place, as on Linux, and one
// that holds such a character itself with its bytes each as U+F000 plus
// the byte.
class WindowsSlashValuesTest : public WindowsVolumeTest {
 protected:
  void SetUp() override {
    workspace_.addMusicFile("acdc.mp3", acdc_);
    workspace_.addMusicFile("back.mp3",
                            Id3v2Writer(3).text("TIT2", "B").text("TPE1", "AC\\DC").bytes());
    workspace_.addMusicFile(
        "stand-in.mp3",
        Id3v2Writer(4).text("TPE1", "AC\xEF\x80\xAF" "DC", testing::TextEncoding::kUtf8).bytes());
    WindowsVolumeTest::SetUp();
  }

  const testing::Bytes acdc_ =
      Id3v2Writer(3).text("TIT2", "A").text("TPE1", "AC/DC").text("TCON", "(62)").bytes();
};

TEST_F(WindowsSlashValuesTest, ValuesWithSlashesAreEnteredByTheirStandIns) {
  const std::string folder =
      " open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000:";
  expectBrowsed(false, {
      {L"\\artist=AC\uF02FDC",
       "list \\artist=AC\xEF\x80\xAF" "DC" + folder + " acdc.mp3[1,0] genre[17,0] title[17,0]"},
      {L"\\artist=AC\uF05CDC",
       "list \\artist=AC\xEF\x81\x9C" "DC" + folder + " back.mp3[1,0] title[17,0]"},
      {L"\\artist=AC\uF0EF\uF080\uF0AFDC",
       "list \\artist=AC\xEF\x83\xAF\xEF\x82\x80\xEF\x82\xAF" "DC" + folder + " stand-in.mp3[1,0]"},
      {L"\\genre=Pop\uF02FFunk\\artist=AC\uF02FDC",
       "list \\genre=Pop\xEF\x80\xAF" "Funk\\artist=AC\xEF\x80\xAF" "DC" + folder +
           " acdc.mp3[1,0] title[17,0]"},
  });
}

// Every value of the chosen tags: a file of two genres is listed under each,
// and once under "genre".
class WindowsEveryValueTest : public WindowsVolumeTest {
 protected:
  void SetUp() override {
    TagReading reading;
    reading.tags = {"title", "genre", "year"};
    reading.eachValue = true;
    setTagReading(reading);
    workspace_.addMusicFile("two.mp3", Id3v2Writer(4)
                                           .text("TIT2", "Two")
                                           .text("TCON", std::string("Rock\0Pop", 8))
                                           .text("TDRC", "1999-01-01")
                                           .bytes());
    WindowsVolumeTest::SetUp();
  }
  void TearDown() override {
    WindowsVolumeTest::TearDown();
    setTagReading(TagReading());
  }
};

TEST_F(WindowsEveryValueTest, AFileOfTwoGenresIsUnderEachAndOnceUnderGenre) {
  const std::string folder =
      " open 0x00000000 folder 1 info 0x00000000 attributes 17 find 0x00000000:";
  expectBrowsed(false, {
      {L"\\genre", "list \\genre" + folder + " a.mp3[1,0] two.mp3[1,0] title[17,0] year[17,0]"},
      {L"\\genre=Pop", "list \\genre=Pop" + folder + " two.mp3[1,0] title[17,0] year[17,0]"},
      {L"\\genre=Rock\\year=1999", "list \\genre=Rock\\year=1999" + folder + " two.mp3[1,0] title[17,0]"},
  });
}

// Playable: the folder lists the file with its size, and the file in it
// is a file, not a folder.
TEST_F(WindowsSlashValuesTest, PlayableFilesInAValueWithASlashAreFiles) {
  const std::string size = std::to_string(acdc_.size());
  expectBrowsed(true, {
      {L"\\genre=Pop\uF02FFunk",
       "list \\genre=Pop\xEF\x80\xAF" "Funk open 0x00000000 folder 1 info 0x00000000 "
       "attributes 17 find 0x00000000: acdc.mp3[1," + size + "] artist[17,0] title[17,0]"},
      {L"\\artist=AC\uF02FDC\\acdc.mp3",
       "list \\artist=AC\xEF\x80\xAF" "DC\\acdc.mp3 open 0xC0000103 folder 0 info 0x00000000 "
       "attributes 1 find 0x00000000:"},
  });
}

// Following the music folder: while Explorer shows \, \artist and \album
// (the stand-in holds a handle open on each, after listing it), changes
// are made one after another; each is to be told, in the folders shown or
// listed since the last change, as the names that came and went and the
// files that changed.
struct Change {
  const char* what;
  std::function<void()> make;
  std::vector<std::string> told;  // in any order
};

const std::vector<Change>* changesToMake = nullptr;
HMODULE standInForHook = nullptr;
std::vector<std::string> toldPerChange;

std::string recordSoFar() {
  using CopyRecord = std::size_t (*)(char*, std::size_t);
  const auto copyRecord = reinterpret_cast<CopyRecord>(
      reinterpret_cast<void*>(::GetProcAddress(standInForHook, "StandInCopyRecord")));
  std::string text(copyRecord(nullptr, 0) + 1024, '\0');
  text.resize(std::min(text.size() - 1, copyRecord(text.data(), text.size())));
  return text;
}

std::vector<std::string> notifyLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("notify ", 0) == 0) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool toldAll(const std::string& text, const std::vector<std::string>& told) {
  const std::vector<std::string> lines = notifyLines(text);
  return std::all_of(told.begin(), told.end(), [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  });
}

// Each change is made once the one before has been told; what the stand-in
// noted from one change to the next is what that change was told.
void makeChangesWhileShown() {
  std::vector<std::size_t> starts;
  for (const Change& change : *changesToMake) {
    const std::size_t start = recordSoFar().size();
    starts.push_back(start);
    change.make();
    // Generous: the follower waits for the folder to be quiet, and the
    // machine may be busy.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!toldAll(recordSoFar().substr(start), change.told) &&
           std::chrono::steady_clock::now() < until) {
      ::Sleep(50);
    }
  }
  const std::string record = recordSoFar();
  starts.push_back(record.size());
  toldPerChange.clear();
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    toldPerChange.push_back(record.substr(starts[i], starts[i + 1] - starts[i]));
  }
}

class WindowsFollowingVolumeTest : public WindowsVolumeTest {
 protected:
  bool followsChanges() const override { return true; }

  // A file replaced whole, as a tag editor saves it: made beside the music
  // folder and moved in, so that the follower never reads it half written.
  void putMusicFile(const std::string& name, const testing::Bytes& bytes) {
    ASSERT_TRUE(testing::writeFile(workspace_.root() + "/incoming", bytes));
    std::filesystem::rename(workspace_.root() + "/incoming", workspace_.musicFolder() + "/" + name);
  }
  void removeMusicFile(const std::string& name) {
    std::filesystem::remove(workspace_.musicFolder() + "/" + name);
  }

  // Mounts as --watch does and makes `changes` while Explorer shows its
  // folders; each change's notices are compared with those it expects.
  // Returns what the stand-in noted.
  std::string mountAndChange(std::int32_t threadCount, const std::vector<Change>& changes) {
    using SetHook = void (*)(void (*)());
    const auto setHook =
        reinterpret_cast<SetHook>(reinterpret_cast<void*>(::GetProcAddress(standIn_, "StandInBeforeUnmount")));
    EXPECT_NE(setHook, nullptr);
    if (setHook == nullptr) return "";
    changesToMake = &changes;
    standInForHook = standIn_;
    toldPerChange.clear();
    setHook(makeChangesWhileShown);

    DOKAN_OPTIONS options{};
    options.DriveLetter = u'M';
    options.ThreadCount = threadCount;
    options.ListingsMayChange = 1;
    int result = -100;
    const std::string trace = testing::captureStandardError([&] {
      CatalogueFollower follower(wrapper_->fullFileName(), [](const std::vector<ChangedFile>& changed) {
        showCatalogueChanges(changed, false);
      });
      follower.start();
      result = DokanMain(&options, &kKestroOperations);
    });
    setHook(nullptr);
    EXPECT_EQ(result, kDokanSuccess);
    EXPECT_EQ(toldPerChange.size(), changes.size());
    for (std::size_t i = 0; i < changes.size() && i < toldPerChange.size(); ++i) {
      std::vector<std::string> expected = changes[i].told;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(notifyLines(toldPerChange[i]), expected) << changes[i].what << "\n" << trace;
    }
    const std::string noted = recordSoFar();
    if (HasFailure()) ADD_FAILURE() << "noted:\n" << noted;
    return noted;
  }
};

TEST_F(WindowsFollowingVolumeTest, ExplorerIsToldWhatEachChangeDidInTheFoldersItShows) {
  const std::vector<Change> changes = {
      // Listed before the change without a handle kept open, \artist=Foo
      // is told too (once: then it is forgotten).
      {"a file added",
       [&] { putMusicFile("d.mp3", Id3v2Writer(3).text("TIT2", "D").text("TPE1", "Foo").bytes()); },
       {"notify create M:\\d.mp3 (file)", "notify create M:\\artist\\d.mp3 (file)",
        "notify create M:\\artist=Foo\\d.mp3 (file)"}},
      // Its entries where it stays are updated; where it comes, it brings
      // the tag folders no other file there had.
      {"a file retagged",
       [&] {
         putMusicFile("b.mp3",
                      Id3v2Writer(3).text("TIT2", "B").text("TALB", "X").text("TPE1", "Baz").bytes());
       },
       {"notify update M:\\b.mp3", "notify create M:\\artist\\b.mp3 (file)",
        "notify create M:\\artist\\album (folder)", "notify update M:\\album\\b.mp3",
        "notify create M:\\album\\artist (folder)"}},
      // The only file with a genre takes the genre folders with it.
      {"a file deleted",
       [&] { removeMusicFile("a.mp3"); },
       {"notify delete M:\\a.mp3 (file)", "notify delete M:\\genre (folder)",
        "notify delete M:\\artist\\a.mp3 (file)", "notify delete M:\\artist\\genre (folder)"}},
  };
  const std::string noted = mountAndChange(4, changes);
  const std::size_t listedAgain = noted.find("listed again \\:");
  ASSERT_NE(listedAgain, std::string::npos) << noted;
  EXPECT_EQ(noted.substr(listedAgain, noted.find('\n', listedAgain) - listedAgain),
            "listed again \\: b.mp3[1,0] c\xC3\xA9.txt[1,0] d.mp3[1,0] album[17,0] artist[17,0] title[17,0]");
}

// With room for 8 names, listed on one thread in the stand-in's order: the
// root's 7 fit, and then no other folder's; each of those is told only that
// it changed, and the root, growing to 8, precisely.
TEST_F(WindowsFollowingVolumeTest, AFolderPastTheNamesKeptIsToldOnlyThatItChanged) {
  testing::ScopedEnvironmentVariable names("KESTRO_SHOWN_NAMES", "8");
  const std::vector<Change> changes = {
      {"a file added",
       [&] { putMusicFile("d.mp3", Id3v2Writer(3).text("TIT2", "D").text("TPE1", "Foo").bytes()); },
       {"notify create M:\\d.mp3 (file)", "notify update M:\\artist", "notify update M:\\artist=Foo",
        "notify update M:\\artist=Foo\\genre", "notify update M:\\album"}},
  };
  mountAndChange(1, changes);
}

}  // namespace
}  // namespace kestro
