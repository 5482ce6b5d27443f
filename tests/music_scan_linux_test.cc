// The walk of the music folder with its folders listed ahead by threads
// must see what the plain walk sees, in the same order, whatever the shape
// of the tree: links back up, two ways into one folder, left-out folders,
// and threads held back by their bound at every step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/follow/known_files_cursor.h"
#include "catalogue/music_scan.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::TempWorkspace;

// The trees are built under workspace.musicFolder() but walked by this path, so the tests count on
// both leading to the same folder while a TempWorkspace is alive.
constexpr const char* kMusicFolder = "c:\\test\\";

// Everything the walk tells its visitor, in order.
class RecordingVisitor : public MusicScanVisitor {
 public:
  void enterFolder() override { seen.push_back("enter"); }
  void leaveFolder() override { seen.push_back("leave"); }
  void folderListed(const std::string& dir) override { seen.push_back("listed " + dir); }
  // The size goes into the text so that a state attached to the wrong file shows up as a
  // difference, not only a wrong name or order. An empty state is written as "gone".
  void file(const std::string& dir, const std::string& name, const std::optional<FileState>& state) override {
    seen.push_back("file " + dir + name + (state ? " size " + std::to_string(state->size) : " gone"));
  }
  void musicFolderUnlisted(const std::string& dir, int error) override {
    seen.push_back("music folder unlisted " + dir + " " + std::to_string(error));
  }
  void folderUnlisted(const std::string& dir, int error, int count) override {
    seen.push_back("unlisted " + dir + " " + std::to_string(error) + " " + std::to_string(count));
  }
  std::vector<std::string> seen;
};

// A null listedAhead gives the plain walk. The pointer is taken by value, so the listings made
// ahead outlive the scan that draws on them. The returned count is added as a last line, so
// comparing two results compares it too.
std::vector<std::string> walk(std::unique_ptr<FolderPrefetch> listedAhead) {
  RecordingVisitor visitor;
  const int unlisted = scanMusicFolder(kMusicFolder, visitor, listedAhead.get());
  visitor.seen.push_back("unlisted folders " + std::to_string(unlisted));
  return visitor.seen;
}

// Each make starts from a music folder that exists and is empty.
struct Tree {
  const char* name;
  std::function<void(const TempWorkspace&)> make;
};

// The target comes first and need not exist, which the dangling link relies on. This overload
// throws on failure, so a link that can't be made stops the test instead of leaving a simpler
// tree.
void link(const std::string& target, const std::string& at) {
  std::filesystem::create_directory_symlink(target, at);
}

const Tree kTrees[] = {
    {"artists and albums",
     [](const TempWorkspace& workspace) {
       for (int artist = 0; artist < 12; ++artist) {
         for (int album = 0; album < 4; ++album) {
           for (int track = 0; track < 3; ++track) {
             // Tracks 0, 1 and 2 hold 1, 2 and 3 bytes, so neighbours in an album differ in size
             // as well as name.
             workspace.addMusicFile("Artist " + std::to_string(artist) + "/Album " + std::to_string(album) +
                                        "/" + std::to_string(track) + ".mp3",
                                    testing::Bytes(static_cast<std::size_t>(track + 1), 1));
           }
         }
         workspace.addMusicFile("Artist " + std::to_string(artist) + "/cover.jpg", {1});
       }
       workspace.addMusicFile("loose.mp3", {1, 2});
       // With no file below them, these folders can show up only through the folder calls of the
       // visitor.
       std::filesystem::create_directories(workspace.musicFolder() + "/empty/emptier");
     }},
    {"links back up, two ways into one folder, a link out, a dangling link",
     [](const TempWorkspace& workspace) {
       const std::string music = workspace.musicFolder();
       workspace.addMusicFile("a/b/song.mp3", {1});
       workspace.addMusicFile("a/other.mp3", {1});
       // This closes a loop: the top holds a, which holds b, which leads to the top again. A walk
       // that followed it without noticing would go round until the system refused the path.
       link(music, music + "/a/b/to top");
       link(music + "/a", music + "/a/b/to parent");
       link(music + "/a", music + "/second way into a");
       // A failed ASSERT returns from this lambda only, so the caller would go on with the tree
       // half made.
       ASSERT_TRUE(testing::writeFile(workspace.root() + "/elsewhere/x/outside.mp3", {1}));
       link(workspace.root() + "/elsewhere", music + "/outside");
       link(workspace.root() + "/nothing", music + "/dangling");
     }},
    {"left-out top-level folders",
     [](const TempWorkspace& workspace) {
       // The same name appears as a whole top-level name, inside a longer one and one level down.
       // The tests check only that walks and order agree on these, not which files are reported.
       workspace.addMusicFile("RECYCLER/gone.mp3", {1});
       workspace.addMusicFile("old RECYCLER stuff/gone.mp3", {1});
       workspace.addMusicFile("a/RECYCLER/kept.mp3", {1});
       workspace.addMusicFile("b.mp3", {1});
     }},
    {"one folder of many files, deep single folders",
     [](const TempWorkspace& workspace) {
       for (int track = 0; track < 300; ++track) {
         workspace.addMusicFile("flat/" + std::to_string(track) + ".mp3", {1});
       }
       // Each listing in this chain reveals just one more folder, so there is never a second one
       // to list meanwhile.
       workspace.addMusicFile("d1/d2/d3/d4/d5/d6/deep.mp3", {1});
     }},
    {"names that begin alike",
     [](const TempWorkspace& workspace) {
       // Space, '!' and '.' sort below '/', so comparing whole paths differs from comparing folder
       // by folder: "x y/1.mp3" comes before "x/1.mp3" as a string, though "x" comes before "x y"
       // as a name. The bytes \xc3\xa9 are above ASCII and would sort first if compared as signed
       // chars.
       for (const char* path : {"x/1.mp3", "x y/1.mp3", "x.mp3", "x!/a.mp3", "x\xc3\xa9/b.mp3", "xa", "x/y/z.mp3",
                                "x/y.mp3", "x/ y.mp3", "X/c.mp3"}) {
         workspace.addMusicFile(path, {1});
       }
     }},
    {"no music folder", [](const TempWorkspace& workspace) {
       // Undoes the folder the test has just created, so the walk meets a missing top folder.
       std::filesystem::remove_all(workspace.musicFolder());
     }},
};

TEST(MusicScanTest, AWalkWithFoldersListedAheadSeesWhatThePlainWalkSees) {
  for (const Tree& tree : kTrees) {
    SCOPED_TRACE(tree.name);
    TempWorkspace workspace;
    std::filesystem::create_directories(workspace.musicFolder());
    tree.make(workspace);
    const std::vector<std::string> plain = walk(nullptr);
    // Keeps two walks that saw nothing from passing as equal. One line is always the count, so
    // more than two lines means at least two visitor calls, even for the missing music folder.
    ASSERT_GT(plain.size(), 2u);
    struct Ahead {
      int threads;
      std::size_t entries;
    };
    // One entry ahead holds the threads back after every listing; no
    // thread leaves every listing to the walk.
    for (const Ahead ahead : {Ahead{3, FolderPrefetch::kEntriesAhead}, Ahead{1, 1}, Ahead{2, 1}, Ahead{0, 1}}) {
      SCOPED_TRACE(std::to_string(ahead.threads) + " threads, " + std::to_string(ahead.entries) + " entries");
      EXPECT_EQ(walk(listMusicFolderAhead(kMusicFolder, ahead.threads, ahead.entries)), plain);
    }
  }
}

// A refresh matches the catalogue, read in key order, against the walk by
// this order: it must be the walk's own.
TEST(MusicScanTest, WalkOrderLessOrdersFilesAsTheWalkFindsThem) {
  for (const Tree& tree : kTrees) {
    SCOPED_TRACE(tree.name);
    TempWorkspace workspace;
    std::filesystem::create_directories(workspace.musicFolder());
    tree.make(workspace);
    class Files : public MusicScanVisitor {
     public:
      void file(const std::string& dir, const std::string& name, const std::optional<FileState>&) override {
        found.emplace_back(dir, name);
      }
      void musicFolderUnlisted(const std::string&, int) override {}
      void folderUnlisted(const std::string&, int, int) override {}
      std::vector<std::pair<std::string, std::string>> found;
    } files;
    scanMusicFolder(kMusicFolder, files);
    // Writing i + 1 < size() rather than i < size() - 1 matters when no file is found, as without
    // a music folder: 0 - 1 would wrap round to a huge bound.
    for (std::size_t i = 0; i + 1 < files.found.size(); ++i) {
      const auto& [dir, name] = files.found[i];
      const auto& [nextDir, nextName] = files.found[i + 1];
      EXPECT_TRUE(walkOrderLess(dir, name, nextDir, nextName)) << dir << name << " before " << nextDir << nextName;
      // Checking the reverse as well catches an order that says yes both ways. Only neighbours are
      // compared, so the order of files further apart rests on walkOrderLess being transitive.
      EXPECT_FALSE(walkOrderLess(nextDir, nextName, dir, name)) << nextDir << nextName << " after " << dir << name;
    }
    for (const auto& [dir, name] : files.found) EXPECT_FALSE(walkOrderLess(dir, name, dir, name));
  }
}

// A walk that stops early (a failed write, say) leaves listings made ahead
// untaken; ending the threads must not wait for the walk or for them.
TEST(MusicScanTest, AWalkThatStopsEarlyEndsItsListingThreads) {
  TempWorkspace workspace;
  for (int folder = 0; folder < 50; ++folder) {
    workspace.addMusicFile("f" + std::to_string(folder) + "/a.mp3", {1});
  }
  class StopsEarly : public RecordingVisitor {
   public:
    // The answer turns false once eight calls are recorded. The bound checked below is looser, at
    // 20, because more calls may arrive before the walk next asks; a full walk would report 50
    // files alone.
    bool goingOn() const override { return seen.size() < 8; }
  } visitor;
  // The temporary prefetch lives to the end of this statement, so it outlasts the scan and is
  // destroyed before the check below. If ending its threads waited for untaken listings, the test
  // would hang here.
  scanMusicFolder(kMusicFolder, visitor, listMusicFolderAhead(kMusicFolder, 2).get());
  EXPECT_LT(visitor.seen.size(), 20u);
}

}  // namespace
}  // namespace kestro
