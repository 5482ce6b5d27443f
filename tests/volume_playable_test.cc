// The playable volume (kestro --playable) through the kernel: listed files
// are the music files, read byte for byte, copied and walked by common
// tools, and nothing outside the catalogue can be reached.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/id3_writer.h"
#include "tests/name_swapper_linux.h"
#include "tests/open_watch_linux.h"
#include "tests/test_support.h"
#include "tests/test_support_linux.h"
#include "tests/volume_fixture.h"

namespace kestro::testing {
namespace {

Bytes noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::string asText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Reads `length` bytes at `offset` with one pread, as a seeking player does.
std::string readAt(const std::string& path, off_t offset, std::size_t length, int* error) {
  *error = 0;
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  if (descriptor < 0) {
    *error = errno;
    return {};
  }
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n =
        ::pread(descriptor, bytes.data() + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0) *error = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(descriptor);
  bytes.resize(done);
  return bytes;
}

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class PlayableVolumeTest : public VolumeFixture {
 protected:
  // Two "intro.mp3" in different folders, one long file of noise, a file
  // named like a tag and a file without tags.
  void addLibrary() {
    long_ = concat(
        {Id3v2Writer(3).text("TIT2", "Long").text("TPE1", "Foo").text("TCON", "Rock").bytes(),
         noise(300 * 1024 + 7, 1)});
    firstIntro_ =
        concat({Id3v2Writer(3).text("TIT2", "Intro").text("TPE1", "Foo").bytes(), noise(5000, 2)});
    secondIntro_ =
        concat({Id3v2Writer(4).text("TIT2", "Intro").text("TPE1", "Bar").bytes(), noise(7000, 3)});
    namedLikeATag_ = concat({Id3v2Writer(3).text("TIT2", "Named").bytes(), noise(100, 4)});
    untagged_ = Bytes{'n', 'o', ' ', 't', 'a', 'g', 's', '\n'};
    workspace_.addMusicFile("a/intro.mp3", firstIntro_);
    workspace_.addMusicFile("a/long.mp3", long_);
    workspace_.addMusicFile("b/intro.mp3", secondIntro_);
    workspace_.addMusicFile("b/artist", namedLikeATag_);
    workspace_.addMusicFile("notes.txt", untagged_);
  }

  void mountPlayable(const std::string& threads = "2") {
    mount({"--playable", "c:\\music", "m", threads});
  }

  long long keyOf(const std::string& folder, const std::string& name) const {
    const auto rows = queryRows("SELECT key FROM files WHERE path='c:\\test\\" + folder +
                                "\\' AND filename='" + name + "'");
    return rows.size() == 1 ? std::stoll(rows[0]) : -1;
  }

  Bytes long_, firstIntro_, secondIntro_, namedLikeATag_, untagged_;
};

TEST_F(PlayableVolumeTest, ListedFilesAreRegularFilesWithUniqueNames) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const std::string secondIntro = "intro (b).mp3";
  const std::string tagNamed = "artist (b)";
  // Files in key order (the scan's: a/, b/, then the top folder), then the
  // tag folders.
  const Listing root = listFolder(volumePath(""));
  const Listing expectedRoot{
      0,
      {file("intro (a).mp3"), file("long.mp3"), file(tagNamed), file(secondIntro), file("notes.txt"),
       folder("artist"), folder("genre"), folder("title")}};
  EXPECT_EQ(root, expectedRoot) << describe(root) << " want " << describe(expectedRoot);
  // A file keeps its name in every listing, also where its namesake is not.
  const Listing bar = listFolder(volumePath("/artist=Bar"));
  EXPECT_EQ(bar, (Listing{0, {file(secondIntro), folder("title")}})) << describe(bar);

  struct Case {
    std::string path;
    const Bytes* bytes;  // null: a folder, or nothing when `error` is set
    int error = 0;
  };
  const std::vector<Case> cases = {
      {"/intro (a).mp3", &firstIntro_},
      {"/" + secondIntro, &secondIntro_},
      {"/artist=Bar/" + secondIntro, &secondIntro_},
      {"/artist=Foo/intro (a).mp3", &firstIntro_},
      {"/title/artist/long.mp3", &long_},
      {"/" + tagNamed, &namedLikeATag_},
      {"/notes.txt", &untagged_},
      // The tag keeps its name; the file named like it is reached by its own.
      {"/artist", nullptr},
      {"/ARTIST=Bar/title", nullptr},
      // Not in that listing, and no tag: nothing.
      {"/artist=Bar/intro (a).mp3", nullptr, ENOENT},
      // A name two files share is neither's.
      {"/intro.mp3", nullptr, ENOENT},
      {"/genre/notes.txt", nullptr, ENOENT},
      {"/.Trash-0", nullptr, ENOENT},
      {"/New Folder", nullptr, ENOENT},
  };
  for (const auto& testCase : cases) {
    struct stat status {};
    if (testCase.error != 0) {
      EXPECT_EQ(::stat(volumePath(testCase.path).c_str(), &status), -1) << testCase.path;
      EXPECT_EQ(errno, testCase.error) << testCase.path;
      continue;
    }
    ASSERT_EQ(::stat(volumePath(testCase.path).c_str(), &status), 0)
        << testCase.path << ": " << std::strerror(errno);
    if (testCase.bytes == nullptr) {
      EXPECT_TRUE(S_ISDIR(status.st_mode)) << testCase.path;
      continue;
    }
    EXPECT_TRUE(S_ISREG(status.st_mode)) << testCase.path;
    // The real file's rights: as this process made it.
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~currentUmask()) << testCase.path;
    EXPECT_EQ(status.st_size, static_cast<off_t>(testCase.bytes->size())) << testCase.path;
    EXPECT_EQ(readWholeFile(volumePath(testCase.path)), asText(*testCase.bytes)) << testCase.path;
  }
  // The real file's times, not the mount's.
  struct stat real {
  }, listed{};
  ASSERT_EQ(
      ::utimensat(
          AT_FDCWD, (workspace_.musicFolder() + "/notes.txt").c_str(),
          std::array<timespec, 2>{timespec{1000000000, 0}, timespec{1200000000, 5000}}.data(), 0),
      0);
  ASSERT_EQ(::stat((workspace_.musicFolder() + "/notes.txt").c_str(), &real), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the kernel keeps sizes 1 s
  ASSERT_EQ(::stat(volumePath("/notes.txt").c_str(), &listed), 0);
  EXPECT_EQ(listed.st_mtim.tv_sec, real.st_mtim.tv_sec);
  EXPECT_EQ(listed.st_atim.tv_sec, real.st_atim.tv_sec);
}

// The listing's own records carry each file's real size and times, so a
// listing brings them to the kernel and a stat right after it (as `ls -l`
// makes) needs no look-up of its own.
// A player's queue holds names: --refresh, and a rebuild of the catalogue
// alike, show the music added and removed since without renaming any other
// file, also when a new file shares a name with listed ones.
TEST_F(PlayableVolumeTest, ARefreshOrRebuildShowsNewAndGoneFilesAndKeepsEveryOtherName) {
  addLibrary();
  const auto fileNames = [](const Listing& listing) {
    std::set<std::string> names;
    for (const Entry& entry : listing.entries) {
      if (entry.type == DT_REG) names.insert(entry.name);
    }
    return names;
  };
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  std::set<std::string> expected = fileNames(listFolder(volumePath("")));
  EXPECT_EQ(expected, (std::set<std::string>{"artist (b)", "intro (a).mp3", "intro (b).mp3",
                                             "long.mp3", "notes.txt"}));
  stopProgram();
  struct Step {
    const char* how;
    std::vector<std::pair<std::string, const Bytes*>> added;
    std::vector<std::string> removed;
    std::vector<std::string> addedNames, removedNames;
  };
  const std::vector<Step> steps = {
      {"--refresh", {{"0/intro.mp3", &firstIntro_}}, {"notes.txt"}, {"intro (0).mp3"}, {"notes.txt"}},
      {"rebuild",
       {{"c/solo.mp3", &untagged_}, {"c/intro.mp3", &secondIntro_}},
       {"a/long.mp3"},
       {"solo.mp3", "intro (c).mp3"},
       {"long.mp3"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.how);
    for (const auto& [path, bytes] : step.added) workspace_.addMusicFile(path, *bytes);
    for (const auto& path : step.removed) std::filesystem::remove(workspace_.musicFolder() + "/" + path);
    if (std::string(step.how) == "--refresh") {
      ASSERT_NO_FATAL_FAILURE(mount({"--refresh", "--playable", "c:\\music", "m", "2"}));
    } else {
      ASSERT_TRUE(std::filesystem::remove(workspace_.root() + "/files.db"));
      ASSERT_NO_FATAL_FAILURE(mountPlayable());
    }
    for (const auto& name : step.removedNames) expected.erase(name);
    expected.insert(step.addedNames.begin(), step.addedNames.end());
    EXPECT_EQ(fileNames(listFolder(volumePath(""))), expected);
    // Each new file is read under its new name.
    for (std::size_t i = 0; i < step.added.size(); ++i) {
      EXPECT_EQ(readWholeFile(volumePath("/" + step.addedNames[i])), asText(*step.added[i].second))
          << step.addedNames[i];
    }
    stopProgram();
  }
}

TEST_F(PlayableVolumeTest, AListingBringsTheRealFilesAttributes) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const Listing foo = listFolder(volumePath("/artist=Foo"));
  EXPECT_EQ(foo, (Listing{0, {file("intro (a).mp3"), file("long.mp3"), folder("genre"),
                              folder("title")}}))
      << describe(foo);
  struct Case {
    const char* name;
    const char* realPath;
  };
  for (const Case& c : {Case{"intro (a).mp3", "/a/intro.mp3"}, Case{"long.mp3", "/a/long.mp3"}}) {
    struct stat real {}, listed{};
    ASSERT_EQ(::stat((workspace_.musicFolder() + c.realPath).c_str(), &real), 0);
    ASSERT_EQ(::stat(volumePath(std::string("/artist=Foo/") + c.name).c_str(), &listed), 0);
    EXPECT_TRUE(S_ISREG(listed.st_mode)) << c.name;
    EXPECT_EQ(listed.st_size, real.st_size) << c.name;
    EXPECT_EQ(listed.st_mtim.tv_sec, real.st_mtim.tv_sec) << c.name;
    EXPECT_EQ(programStderr().find(std::string("GetFileInformation(\\artist=Foo\\") + c.name),
              std::string::npos)
        << c.name << " was looked up on its own";
  }
}

// Without --watch the kernel keeps a file's size and times for a second
// only, and so keeps no listing either: a folder listed again is asked of
// the program again, which brings every file's size and times as they are
// now. A listing kept would leave the kernel to ask for each file on its
// own, a request per file, once that second is over.
TEST_F(PlayableVolumeTest, AFolderListedAgainBringsItsFilesSizesAsTheyAreNow) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const auto listings = [&] {
    const std::string trace = programStderr();
    const std::string line = "->  KestroFindFiles(\\artist=Foo)\n";
    std::size_t found = 0;
    for (std::size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) {
      ++found;
    }
    return found;
  };
  const std::string path = volumePath("/artist=Foo/long.mp3");
  struct stat status {};
  ASSERT_EQ(listFolder(volumePath("/artist=Foo")).error, 0);
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, static_cast<off_t>(long_.size()));
  const Bytes grown = concat({long_, noise(5000, 9)});
  workspace_.addMusicFile("a/long.mp3", grown);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the kernel keeps sizes 1 s
  const Listing again = listFolder(volumePath("/artist=Foo"));
  EXPECT_EQ(
      again,
      (Listing{0, {file("intro (a).mp3"), file("long.mp3"), folder("genre"), folder("title")}}))
      << describe(again);
  EXPECT_EQ(listings(), 2u) << "the listing kept by the kernel was served again";
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, static_cast<off_t>(grown.size()));
  EXPECT_TRUE(readWholeFile(path) == asText(grown));
}

TEST_F(PlayableVolumeTest, ReadsAtAnyOffsetGiveTheFilesBytes) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const std::string path = volumePath("/artist=Foo/long.mp3");
  const std::string original = asText(long_);
  EXPECT_EQ(readWholeFile(path), original);
  const off_t size = static_cast<off_t>(original.size());
  struct Range {
    off_t offset;
    std::size_t length;
  };
  const std::vector<Range> ranges = {
      {0, 1},         {1, 3},        {4095, 2}, {4097, 4097},     {65535, 131073}, {size - 3, 3},
      {size - 3, 10}, {size - 1, 1}, {size, 5}, {size + 4096, 5}, {123457, 1},     {7, 250000},
  };
  for (const auto& range : ranges) {
    int error = 0;
    const std::string bytes = readAt(path, range.offset, range.length, &error);
    EXPECT_EQ(error, 0) << "offset " << range.offset;
    const std::string expected =
        range.offset >= size
            ? std::string()
            : original.substr(static_cast<std::size_t>(range.offset), range.length);
    EXPECT_TRUE(bytes == expected)
        << "offset " << range.offset << " length " << range.length << ": got " << bytes.size()
        << " bytes, want " << expected.size();
  }
}

// A player or a decoder may map the file rather than read it: the pages
// the kernel fills come through the same reads.
TEST_F(PlayableVolumeTest, AMappedFileGivesTheFilesBytes) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const int descriptor = ::open(volumePath("/genre=Rock/long.mp3").c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0) << std::strerror(errno);
  void* mapped = ::mmap(nullptr, long_.size(), PROT_READ, MAP_PRIVATE, descriptor, 0);
  ::close(descriptor);
  ASSERT_NE(mapped, MAP_FAILED) << std::strerror(errno);
  const auto* bytes = static_cast<const char*>(mapped);
  // The last page, then the first: out of order, as a seek makes.
  EXPECT_TRUE(std::string(bytes + long_.size() - 5000, 5000) == asText(long_).substr(long_.size() - 5000));
  EXPECT_TRUE(std::string(bytes, long_.size()) == asText(long_));
  ::munmap(mapped, long_.size());
}

TEST_F(PlayableVolumeTest, EightThreadsReadAtOnce) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable("4"));
  const std::vector<std::pair<std::string, const Bytes*>> files = {
      {"/long.mp3", &long_},
      {"/artist=Foo/intro (a).mp3", &firstIntro_},
      {"/intro (b).mp3", &secondIntro_},
  };
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 8; ++thread) {
    threads.emplace_back([&, thread] {
      std::mt19937 random(static_cast<unsigned>(thread));
      for (int round = 0; round < 100; ++round) {
        const auto& [path, bytes] = files[random() % files.size()];
        const std::size_t offset = random() % bytes->size();
        const std::size_t length = 1 + random() % 70000;
        int error = 0;
        const std::string read =
            readAt(volumePath(path), static_cast<off_t>(offset), length, &error);
        if (error != 0 || read != asText(*bytes).substr(offset, length)) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0) << "of 800 reads";
}

TEST_F(PlayableVolumeTest, CopiesOfATagFolderAreTheRealFiles) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const std::string copy = workspace_.root() + "/copy";
  const ToolRun cp = runTool({"cp", "-r", volumePath("/artist=Foo"), copy}, workspace_.root());
  ASSERT_TRUE(cp.status.exitedWith(0)) << cp.status.describe() << "\n" << cp.err;
  EXPECT_EQ(cp.err, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(copy + "/long.mp3"));
  EXPECT_EQ(readWholeFile(copy + "/long.mp3"), asText(long_));
  EXPECT_EQ(readWholeFile(copy + "/intro (a).mp3"), asText(firstIntro_));
  // And below its tag folders.
  EXPECT_EQ(readWholeFile(copy + "/genre/title/long.mp3"), asText(long_));
}

TEST_F(PlayableVolumeTest, DuTreeFindAndLsAgree) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const ToolRun find =
      runTool({"find", mountPoint(), "-type", "f", "-printf", "%i %s\n"}, workspace_.root());
  ASSERT_TRUE(find.status.exitedWith(0)) << find.err;
  long long findBytes = 0;
  std::map<long long, long long> sizeOfFile;
  std::istringstream sizes(find.out);
  for (long long inode = 0, size = 0; sizes >> inode >> size;) {
    findBytes += size;
    sizeOfFile[inode] = size;
  }
  const std::size_t files = lineCount(find.out);
  EXPECT_GT(files, 5u);

  const ToolRun du = runTool({"du", "-sb", mountPoint()}, workspace_.root());
  ASSERT_TRUE(du.status.exitedWith(0)) << du.err;
  EXPECT_EQ(du.err, "");
  // Folders count 0 bytes, and each file once however many names it has:
  // the total is the catalogued files' own.
  long long realBytes = 0;
  for (const Bytes* bytes : {&long_, &firstIntro_, &secondIntro_, &namedLikeATag_, &untagged_}) {
    realBytes += static_cast<long long>(bytes->size());
  }
  EXPECT_EQ(sizeOfFile.size(), 5u) << find.out;
  EXPECT_EQ(std::stoll(du.out), realBytes) << du.out;

  const ToolRun ls = runTool({"ls", "-lR", mountPoint()}, workspace_.root());
  ASSERT_TRUE(ls.status.exitedWith(0)) << ls.err;
  std::size_t lsFiles = 0;
  long long lsBytes = 0;
  std::istringstream lines(ls.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '-') continue;
    ++lsFiles;
    std::istringstream fields(line);
    std::string mode, links, owner, group;
    long long size = 0;
    fields >> mode >> links >> owner >> group >> size;
    lsBytes += size;
  }
  EXPECT_EQ(lsFiles, files);
  EXPECT_EQ(lsBytes, findBytes);

  if (toolPath("tree").empty()) GTEST_SKIP() << "tree is not installed";
  const ToolRun tree = runTool({"tree", "-a", mountPoint()}, workspace_.root());
  ASSERT_TRUE(tree.status.exitedWith(0)) << tree.err;
  EXPECT_NE(tree.out.find(", " + std::to_string(files) + " files\n"), std::string::npos)
      << tree.out;
}

TEST_F(PlayableVolumeTest, AFileGoneOrReplacedByAFifoIsNotFoundAndNothingBlocks) {
  addLibrary();
  setHangGuard(std::chrono::seconds(20));
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  // Looked up once while it was there, so the kernel knows it as a file.
  struct stat status {};
  ASSERT_EQ(::stat(volumePath("/artist=Foo/intro (a).mp3").c_str(), &status), 0);
  ASSERT_TRUE(S_ISREG(status.st_mode));

  ASSERT_EQ(::unlink((workspace_.musicFolder() + "/a/intro.mp3").c_str()), 0);
  ASSERT_EQ(::unlink((workspace_.musicFolder() + "/a/long.mp3").c_str()), 0);
  ASSERT_EQ(::mkfifo((workspace_.musicFolder() + "/a/long.mp3").c_str(), 0644), 0);
  for (const std::string path : {"/artist=Foo/intro (a).mp3", "/long.mp3", "/title/long.mp3"}) {
    errno = 0;
    const int descriptor = ::open(volumePath(path).c_str(), O_RDONLY);
    EXPECT_EQ(descriptor, -1) << path;
    EXPECT_EQ(errno, ENOENT) << path << ": " << std::strerror(errno);
    if (descriptor >= 0) ::close(descriptor);
  }
  // Never looked up before: not found, and not listed either.
  errno = 0;
  EXPECT_EQ(::stat(volumePath("/genre/long.mp3").c_str(), &status), -1);
  EXPECT_EQ(errno, ENOENT);
  const Listing foo = listFolder(volumePath("/genre=Rock"));
  EXPECT_EQ(foo, (Listing{0, {folder("artist"), folder("title")}})) << describe(foo);
}

// A writer of the music folder may put a FIFO or a device at a listed
// file's name at any moment: between the volume's look at the name and its
// open, and while the follower of --watch reads the file again after a
// change. Opening either could act on it, so whatever stands at the name
// then, only a regular file is opened, by the volume and its readers alike.
TEST_F(PlayableVolumeTest, AFifoOrDeviceSwappedInForAListedFileIsNeverOpened) {
  const std::string unknowable = whyOpensCannotBeToldFromLooks();
  if (!unknowable.empty()) GTEST_SKIP() << unknowable;
  const Bytes track =
      concat({Id3v2Writer(3).text("TIT2", "Swap").text("TPE1", "Foo").bytes(), noise(20000, 6)});
  NameSwapper swapper(workspace_.musicFolder() + "/swap.mp3", workspace_.root() + "/kept", track);
  ASSERT_EQ(swapper.problem(), "");
  ASSERT_NO_FATAL_FAILURE(mount({"--playable", "--watch", "c:\\music", "m", "2"}));
  OpenWatch watch;
  ASSERT_TRUE(watchWhatIsSwappedIn(watch, swapper));

  std::atomic<bool> stopReading{false};
  std::atomic<std::size_t> wholeReads{0};
  std::thread player([&] {
    while (!stopReading.load()) {
      int error = 0;
      if (readAt(volumePath("/swap.mp3"), 0, track.size() + 1, &error) == asText(track))
        ++wholeReads;
    }
  });
  swapper.start();
  // Goes on until the file was read whole at least once meanwhile, so that
  // the volume is known to have opened it while the others came and went;
  // the guard only keeps a volume that never serves it from blocking.
  const auto start = VolumeClock::now();
  std::vector<std::string> opened;
  while (swapper.swapping() &&
         (VolumeClock::now() - start < kSwappingTime ||
          (wholeReads.load() == 0 && VolumeClock::now() - start < kHangGuard / 2))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<std::string> more = watch.opened();
    opened.insert(opened.end(), more.begin(), more.end());
  }
  swapper.stop();
  stopReading = true;
  player.join();
  ASSERT_EQ(swapper.problem(), "");
  const std::vector<std::string> more = watch.opened();
  opened.insert(opened.end(), more.begin(), more.end());
  EXPECT_EQ(opened, std::vector<std::string>{})
      << "while " << swapper.rounds() << " rounds of swaps went by and the file was read whole "
      << wholeReads.load() << " times";
  EXPECT_GT(wholeReads.load(), 0u);
}

// A host name that is not UTF-8 is listed with U+F000 plus each stray byte,
// and that name leads back to the file: it is looked up, read and listed as
// one kind of entry, with and without --playable.
TEST_F(PlayableVolumeTest, ANameThatIsNotUtf8IsListedLookedUpAndRead) {
  const Bytes tagged = concat({Id3v2Writer(3).text("TPE1", "Foo").bytes(), noise(900, 5)});
  workspace_.addMusicFile("\xFF\xFE.mp3", tagged);
  workspace_.addMusicFile("caf\xE9 \x80", Bytes{'x'});
  const std::string ffFe = "\xEF\x83\xBF\xEF\x83\xBE.mp3";
  const std::string cafe = "caf\xEF\x83\xA9 \xEF\x82\x80";
  for (const bool playable : {true, false}) {
    SCOPED_TRACE(playable ? "--playable" : "without --playable");
    if (playable) {
      ASSERT_NO_FATAL_FAILURE(mountPlayable());
    } else {
      ASSERT_NO_FATAL_FAILURE(mount());
    }
    const auto kind = [&](const std::string& name) { return playable ? file(name) : listedFile(name); };
    const Listing root = listFolder(volumePath(""));
    EXPECT_EQ(root, (Listing{0, {kind(cafe), kind(ffFe), folder("artist")}})) << describe(root);
    const Listing foo = listFolder(volumePath("/artist=Foo"));
    EXPECT_EQ(foo, (Listing{0, {kind(ffFe)}})) << describe(foo);
    for (int lookUp = 0; lookUp < 2; ++lookUp) {
      struct stat status {};
      ASSERT_EQ(::stat(volumePath("/artist=Foo/" + ffFe).c_str(), &status), 0) << std::strerror(errno);
      EXPECT_EQ(S_ISREG(status.st_mode), playable);
      EXPECT_EQ(S_ISDIR(status.st_mode), !playable);
    }
    if (playable) {
      EXPECT_EQ(readWholeFile(volumePath("/" + ffFe)), asText(tagged));
      EXPECT_EQ(readWholeFile(volumePath("/" + cafe)), "x");
    }
    stopProgram();
  }
}

// Two host names that differ are two names on the volume, whatever they
// hold: a name that holds a stand-in character itself (U+F05C, U+F0E9)
// beside one holding what it stands for (a backslash, the byte E9) once
// became one catalogued name, listed twice and reading the first file.
TEST_F(PlayableVolumeTest, HostNamesThatDifferAreListedApartAndReadTheirOwnBytes) {
  const std::string standInBackslash = "\xEF\x81\x9C";
  const std::string standInE9 = "\xEF\x83\xA9";
  struct Pair {
    std::string one, other;
  };
  const Pair pairs[] = {
      {"a\\b.mp3", "a" + standInBackslash + "b.mp3"},
      {"caf\xE9.mp3", "caf" + standInE9 + ".mp3"},
  };
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    workspace_.addMusicFile(std::to_string(i) + "/" + pairs[i].one, Bytes{'A', 'A', 'A', 'A'});
    workspace_.addMusicFile(std::to_string(i) + "/" + pairs[i].other, Bytes{'B', 'B', 'B', 'B'});
  }
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const Listing root = listFolder(volumePath(""));
  ASSERT_EQ(root.error, 0);
  ASSERT_EQ(root.entries.size(), 2 * std::size(pairs)) << describe(root);
  std::set<std::string> names;
  std::multiset<std::string> contents;
  for (const Entry& entry : root.entries) {
    EXPECT_TRUE(names.insert(entry.name).second) << "listed twice: " << entry.name;
    contents.insert(readWholeFile(volumePath("/" + entry.name)));
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{"AAAA", "AAAA", "BBBB", "BBBB"}));
}

TEST_F(PlayableVolumeTest, NoPathReachesAFileOutsideTheCatalogue) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  // Added after the catalogue was built, next to catalogued files.
  const std::string secret = "not catalogued\n";
  workspace_.addMusicFile("secret.mp3", Bytes(secret.begin(), secret.end()));
  workspace_.addMusicFile("a/secret.mp3", Bytes(secret.begin(), secret.end()));
  const std::vector<std::string> paths = {
      "/secret.mp3",
      "/artist=Foo/secret.mp3",
      "/a/secret.mp3",
      "/c:\\test\\secret.mp3",
      "/c:\\test\\a\\secret.mp3",
      "/..\\secret.mp3",
      "/artist=Foo/..\\..\\secret.mp3",
      "/\\\\secret.mp3",
      "/artist",
      "/title=..",
      "/secret [1].mp3",
      "/intro [99].mp3",
      "/intro [01].mp3",
      "/secret (a).mp3",
      "/secret (test).mp3",
      "/intro (c).mp3",
      "/" + std::string(250, 'x') + ".mp3",
      "/" + std::string(300, 'x') + ".mp3",
      "/" + std::string(240, 'x') + "/secret.mp3",
  };
  for (const auto& path : paths) {
    struct stat status {};
    const int result = ::stat(volumePath(path).c_str(), &status);
    if (result != 0) {
      EXPECT_TRUE(errno == ENOENT || errno == ENAMETOOLONG) << path << ": " << std::strerror(errno);
      continue;
    }
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << path << " is not a folder";
    int error = 0;
    EXPECT_NE(readAt(volumePath(path), 0, 100, &error), secret) << path;
  }
  // Nor does a listing name it.
  const Listing root = listFolder(volumePath(""));
  for (const auto& entry : root.entries) {
    EXPECT_EQ(entry.name.find("secret"), std::string::npos) << entry.name;
  }
}

TEST_F(PlayableVolumeTest, AFileStillOpenAtUnmountIsClosedAndTheProgramEndsCleanly) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const int descriptor = ::open(volumePath("/long.mp3").c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0) << std::strerror(errno);
  char bytes[10];
  EXPECT_EQ(::read(descriptor, bytes, sizeof bytes), 10);
  ::kill(child(), SIGTERM);
  const ExitStatus program = waitForProgram();
  ::close(descriptor);
  // A file left open would be reported as a leak by the address sanitizer,
  // which then ends the program with a status of its own.
  EXPECT_TRUE(program.exitedWith(0)) << program.describe() << "\n" << programStderr();
  EXPECT_TRUE(endsWith(programStderr(), kDestructorLines)) << programStderr();
}

// The options of the mount at `path`, as /proc/self/mountinfo gives them
// (the mount's own, then the file system's).
std::string mountOptionsOf(const std::string& path) {
  std::istringstream mounts(readWholeFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint, options;
    fields >> id >> parent >> device >> root >> mountPoint >> options;
    if (mountPoint != path) continue;
    const std::size_t separator = line.find(" - ");
    return options + " " + (separator == std::string::npos ? "" : line.substr(separator + 3));
  }
  return {};
}

TEST_F(PlayableVolumeTest, OtherUsersAreLetInOnlyWhenAsked) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  const std::string own = mountOptionsOf(mountPoint());
  EXPECT_NE(own.find("ro"), std::string::npos) << own;
  EXPECT_EQ(own.find("allow_other"), std::string::npos) << own;
  stopProgram();

  ::setenv("KESTRO_ALLOW_OTHER", "1", 1);
  mountPlayable();
  ::unsetenv("KESTRO_ALLOW_OTHER");
  ASSERT_FALSE(HasFatalFailure());
  const std::string shared = mountOptionsOf(mountPoint());
  EXPECT_NE(shared.find("allow_other"), std::string::npos) << shared;
  EXPECT_NE(shared.find("default_permissions"), std::string::npos) << shared;
}

// Every path that lists one catalogued file is one file, as hard links
// are: tools that count or copy take it once, and find -samefile finds all
// its places.
TEST_F(PlayableVolumeTest, EveryNameOfACataloguedFileIsOneFile) {
  addLibrary();
  ASSERT_NO_FATAL_FAILURE(mountPlayable());
  // Through a listing with attributes and through look-ups alike.
  listFolder(volumePath("/artist=Foo"));
  const std::vector<std::string> longNames = {"/long.mp3", "/artist=Foo/long.mp3",
                                              "/genre=Rock/long.mp3", "/ARTIST=Foo/title/long.mp3",
                                              "/genre/artist=Foo/long.mp3"};
  struct stat first {};
  ASSERT_EQ(::stat(volumePath(longNames[0]).c_str(), &first), 0);
  for (const auto& name : longNames) {
    struct stat status {};
    ASSERT_EQ(::stat(volumePath(name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_ino, first.st_ino) << name;
    EXPECT_GE(status.st_nlink, 2u) << name;
  }
  // Two files of one name are two files; folders stay their own.
  std::set<ino_t> numbers = {first.st_ino};
  const std::string secondIntro = "/intro (b).mp3";
  for (const std::string& path : {std::string("/intro (a).mp3"), secondIntro, std::string("/artist"),
                                 std::string("/artist=Foo"), std::string("/genre=Rock")}) {
    struct stat status {};
    ASSERT_EQ(::stat(volumePath(path).c_str(), &status), 0) << path;
    EXPECT_TRUE(numbers.insert(status.st_ino).second) << path << " shares a number";
  }

  const ToolRun sameFile =
      runTool({"find", mountPoint(), "-samefile", volumePath("/long.mp3")}, workspace_.root());
  const ToolRun named = runTool({"find", mountPoint(), "-name", "long.mp3"}, workspace_.root());
  ASSERT_TRUE(sameFile.status.exitedWith(0)) << sameFile.err;
  EXPECT_EQ(sameFile.out, named.out);
  EXPECT_GT(lineCount(sameFile.out), 5u) << sameFile.out;

  // A copy that keeps links holds each track once.
  const std::string copy = workspace_.root() + "/copy";
  const ToolRun cp = runTool({"cp", "-a", volumePath("/artist=Foo"), copy}, workspace_.root());
  ASSERT_TRUE(cp.status.exitedWith(0)) << cp.err;
  const ToolRun du = runTool({"du", "-sb", copy}, workspace_.root());
  ASSERT_TRUE(du.status.exitedWith(0)) << du.err;
  // du counts the copy's folders at their size on the target.
  const ToolRun folders =
      runTool({"find", copy, "-type", "d", "-printf", "%s\n"}, workspace_.root());
  long long folderBytes = 0;
  std::istringstream folderSizes(folders.out);
  for (long long size = 0; folderSizes >> size;) folderBytes += size;
  EXPECT_EQ(std::stoll(du.out) - folderBytes,
            static_cast<long long>(long_.size() + firstIntro_.size()))
      << du.out;
  struct stat copied {}, copiedDeeper{};
  ASSERT_EQ(::stat((copy + "/long.mp3").c_str(), &copied), 0);
  ASSERT_EQ(::stat((copy + "/genre/title/long.mp3").c_str(), &copiedDeeper), 0);
  EXPECT_EQ(copied.st_ino, copiedDeeper.st_ino);
  EXPECT_EQ(readWholeFile(copy + "/genre/title/long.mp3"), asText(long_));
}

// What a user other than the one who mounted gets from reading `path`: the
// bytes, or "!" and the error.
std::string readAs(const std::string& path, gid_t group, const std::vector<gid_t>& groups) {
  return inChildProcess([&] {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(group) != 0 ||
        ::setuid(65534) != 0) {
      return std::string("cannot become user 65534: ") + std::strerror(errno);
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    if (descriptor < 0) return "!" + std::string(std::strerror(errno));
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    ::close(descriptor);
    return bytes;
  });
}

class SharedPlayableVolumeTest : public PlayableVolumeTest {
 protected:
  void SetUp() override {
    PlayableVolumeTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be other users and own their files";
  }

  void mountShared() {
    ::setenv("KESTRO_ALLOW_OTHER", "1", 1);
    mountPlayable();
    ::unsetenv("KESTRO_ALLOW_OTHER");
  }

  // A tagged file of the music folder with its owner and rights.
  std::string addOwnedFile(const std::string& name, uid_t owner, gid_t group, mode_t mode) {
    const std::string text = "the bytes of " + name;
    const Bytes bytes =
        concat({Id3v2Writer(3).text("TPE1", "Foo").bytes(), Bytes(text.begin(), text.end())});
    workspace_.addMusicFile(name, bytes);
    const std::string path = workspace_.musicFolder() + "/" + name;
    EXPECT_EQ(::chown(path.c_str(), owner, group), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return asText(bytes);
  }
};

// With allow_other, each listed file has the real file's owner and rights,
// which the kernel holds every other user to: what a user may not read
// where it lives, it may not read on the volume, whichever path it takes,
// a link in the music folder included.
TEST_F(SharedPlayableVolumeTest, OtherUsersReadOnlyWhatTheRealFileLetsThem) {
  constexpr gid_t kBand = 1234;
  const std::string open = addOwnedFile("open.mp3", 0, 0, 0644);
  addOwnedFile("private.mp3", 0, 0, 0600);
  const std::string band = addOwnedFile("band.mp3", 4321, kBand, 0640);
  const std::string theirs = addOwnedFile("theirs.mp3", 4321, 65534, 0640);
  const std::string secret = workspace_.root() + "/secret";
  ASSERT_TRUE(writeFile(secret, Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (workspace_.musicFolder() + "/link.mp3").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(mountShared());

  struct Case {
    std::string path;
    std::vector<gid_t> groups;
    std::string read;
  };
  const std::string refused = "!" + std::string(std::strerror(EACCES));
  const std::vector<Case> cases = {
      {"/open.mp3", {}, open},
      {"/artist=Foo/open.mp3", {}, open},
      {"/private.mp3", {}, refused},
      {"/artist=Foo/private.mp3", {}, refused},
      {"/link.mp3", {}, refused},
      {"/band.mp3", {}, refused},
      {"/band.mp3", {kBand}, band},
      {"/artist=Foo/band.mp3", {100, kBand}, band},
      {"/theirs.mp3", {}, theirs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readAs(volumePath(c.path), 65534, c.groups), c.read)
        << c.path << " with " << c.groups.size() << " groups";
  }

  // Each reports the real file's owner and rights (a link's, its target's),
  // and tag folders stay the mounting user's, 0555.
  for (const std::string name : {"open.mp3", "private.mp3", "band.mp3", "theirs.mp3", "link.mp3"}) {
    struct stat real {}, listed{};
    ASSERT_EQ(::stat((workspace_.musicFolder() + "/" + name).c_str(), &real), 0);
    ASSERT_EQ(::stat(volumePath("/" + name).c_str(), &listed), 0) << name;
    EXPECT_EQ(listed.st_mode, real.st_mode) << name;
    EXPECT_EQ(listed.st_uid, real.st_uid) << name;
    EXPECT_EQ(listed.st_gid, real.st_gid) << name;
  }
  struct stat tagFolder {};
  ASSERT_EQ(::stat(volumePath("/artist=Foo").c_str(), &tagFolder), 0);
  EXPECT_EQ(tagFolder.st_mode, static_cast<mode_t>(S_IFDIR | 0555));
  EXPECT_EQ(tagFolder.st_uid, ::getuid());
}

// A file is only as open as the folders on the way to it: one in a folder
// that shuts a user out is not even found by that user through the volume,
// and one the music folder links to where the user may not go is found (the
// link is in the music folder for all to see) but not read, while a folder
// that lets it pass without listing does.
TEST_F(SharedPlayableVolumeTest, OtherUsersReachOnlyFilesTheyCouldReachWhereTheyLive) {
  const std::string music = workspace_.musicFolder();
  ASSERT_EQ(::mkdir((music + "/shut").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((music + "/passable").c_str(), 0711), 0);
  ASSERT_EQ(::mkdir((music + "/band").c_str(), 0710), 0);
  ASSERT_EQ(::chown((music + "/band").c_str(), 0, 1234), 0);
  const std::string outside = workspace_.root() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  const std::string shut = addOwnedFile("shut/shut.mp3", 0, 0, 0644);
  const std::string passable = addOwnedFile("passable/passable.mp3", 0, 0, 0644);
  const std::string band = addOwnedFile("band/band.mp3", 0, 0, 0644);
  const std::string hidden = "the bytes of a file outside";
  ASSERT_TRUE(writeFile(outside + "/hidden.mp3",
                        concat({Id3v2Writer(3).text("TPE1", "Foo").bytes(), Bytes(hidden.begin(), hidden.end())})));
  ASSERT_EQ(::chmod((outside + "/hidden.mp3").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((outside + "/hidden.mp3").c_str(), (music + "/hidden.mp3").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(mountShared());

  const std::string refused = "!" + std::string(std::strerror(EACCES));
  const std::string absent = "!" + std::string(std::strerror(ENOENT));
  const struct {
    const char* path;
    std::vector<gid_t> groups;
    std::string read;
  } cases[] = {
      {"/shut.mp3", {}, absent},
      {"/artist=Foo/shut.mp3", {}, absent},
      {"/hidden.mp3", {}, refused},
      {"/passable.mp3", {}, passable},
      {"/band.mp3", {}, absent},
      {"/band.mp3", {1234}, band},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAs(volumePath(c.path), 65534, c.groups), c.read) << c.path;
  }
  // The one who mounted reads them all.
  EXPECT_EQ(readWholeFile(volumePath("/shut.mp3")), shut);
}

// The kernel decides by the rights it last heard of, kept for a second; a
// file swapped for an unreadable one in that second is refused all the
// same, as the file actually opened is checked.
TEST_F(SharedPlayableVolumeTest, AFileSwappedAfterItsLookUpIsCheckedAsOpened) {
  addOwnedFile("song.mp3", 0, 0, 0644);
  ASSERT_NO_FATAL_FAILURE(mountShared());
  struct stat before {};
  ASSERT_EQ(::stat(volumePath("/song.mp3").c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 0777, 0644u);
  const std::string real = workspace_.musicFolder() + "/song.mp3";
  const std::string swapped = real + ".new";
  ASSERT_TRUE(writeFile(swapped, Bytes{'r', 'o', 'o', 't', ' ', 'o', 'n', 'l', 'y'}));
  ASSERT_EQ(::chmod(swapped.c_str(), 0600), 0);
  ASSERT_EQ(::rename(swapped.c_str(), real.c_str()), 0);
  EXPECT_EQ(readAs(volumePath("/song.mp3"), 65534, {}), "!" + std::string(std::strerror(EACCES)));
  // The mounting user, root, still reads it.
  EXPECT_EQ(readWholeFile(volumePath("/song.mp3")), "root only");
}

}  // namespace
}  // namespace kestro::testing
