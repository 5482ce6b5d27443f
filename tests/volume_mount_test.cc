// Mounts the real program through the kernel and looks at the volume the way
// any other program would: opendir/readdir, stat, and attempts to change it.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"
#include "tests/volume_fixture.h"
#include "testing/container_writer.h"
#include "testing/id3_writer.h"

namespace kestro::testing {
namespace {

// The lines of a trace that speak to a person (the rest is the trace of
// the catalogue's steps and the volume's calls).
std::vector<std::string> messageLines(const std::string& trace) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find('\n', start);
    // The last line may lack its newline; end then becomes the size of the trace, the rest is
    // still taken, and start moves past the size, which ends the loop.
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(start, end - start);
    // Searching backwards from position 0 can only match at the very start, so a trace line that
    // has "kestro: " further along is not counted as a message.
    if (line.rfind("kestro: ", 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Puts the newline back after each line, so one comparison with a literal checks the text, the
// order and the number of messages together, and a failure prints them readably.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class VolumeTest : public VolumeFixture {
 protected:
  // The tags are spread so that the folders differ: a.mp3 has title, artist and genre, b.mp3 has
  // title and album, and the other two have none. So "/title" lists both tagged files,
  // "/title/album" only b.mp3, and "/album/artist" nothing. Changing a tag here changes the
  // expected listings of most tests below. Call it before mount(), since the catalogue is built
  // when the program starts.
  void addCatalogue() {
    workspace_.addMusicFile("a.mp3", concat({Id3v2Writer(3)
                                                 .text("TIT2", "Song A")
                                                 .text("TPE1", "Foo")
                                                 .text("TCON", "Rock")
                                                 .bytes(),
                                             mpegAudio()}));
    workspace_.addMusicFile(
        "b.mp3",
        concat({Id3v2Writer(4).text("TIT2", "Song B").text("TALB", "X").bytes(), mpegAudio()}));
    workspace_.addMusicFile("c.txt", Bytes{'n', 'o', ' ', 't', 'a', 'g', 's', '\n'});
    // Catalogued, and listed, as "back\xEF\x81\x9Cslash.txt", as Windows
    // would have it: a backslash in a name the kernel hands back would be
    // taken for a separator.
    workspace_.addMusicFile("back\\slash.txt", Bytes{'x'});
  }
};

TEST_F(VolumeTest, ListingsFollowTheTagsInThePath) {
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount());
  struct Case {
    std::string path;
    std::vector<Entry> expected;
  };
  // A listing holds the files that meet every part of the path, then folders for the tags that
  // those files have and the path has not used. For "/artist=Foo" that is a.mp3 with genre and
  // title; album is absent because a.mp3 has no album, though b.mp3 does. A path that no file
  // meets gives an empty listing, without folders.
  const std::vector<Case> cases = {
      {"",
       {listedFile("a.mp3"), listedFile("b.mp3"), listedFile("back\xEF\x81\x9Cslash.txt"),
        listedFile("c.txt"), folder("album"),
        folder("artist"), folder("genre"), folder("title")}},
      {"/artist", {listedFile("a.mp3"), folder("genre"), folder("title")}},
      {"/artist=Foo", {listedFile("a.mp3"), folder("genre"), folder("title")}},
      {"/artist=Foo/genre", {listedFile("a.mp3"), folder("title")}},
      {"/genre=Rock/title", {listedFile("a.mp3"), folder("artist")}},
      // A value with a space must reach the query whole.
      {"/title=Song B", {listedFile("b.mp3"), folder("album")}},
      {"/title",
       {listedFile("a.mp3"), listedFile("b.mp3"), folder("album"), folder("artist"),
        folder("genre")}},
      {"/title/album", {listedFile("b.mp3")}},
      {"/album/artist", {}},
      // Values match exactly, not ignoring case or as a prefix.
      {"/artist=foo", {}},
      {"/artist=Fo", {}},
      {"/artist=Foo/album", {}},
      {"/nosuchtag", {}},
      // An empty value asks only that the tag be there.
      {"/artist=", {listedFile("a.mp3"), folder("genre"), folder("title")}},
      // The tag name matches whatever its case, but only its exact spelling
      // is left out of the folders.
      {"/Artist", {listedFile("a.mp3"), folder("artist"), folder("genre"), folder("title")}},
  };
  for (const auto& testCase : cases) {
    const Listing actual = listFolder(volumePath(testCase.path));
    // The error is compared along with the entries, so an unknown tag or value must open as an
    // empty folder; one that failed with ENOENT would not pass.
    const Listing expected{0, testCase.expected};
    EXPECT_EQ(actual, expected) << "path \"" << testCase.path << "\": got " << describe(actual)
                                << ", want " << describe(expected);
  }
}

// A value that holds "/" or "\" is entered with U+F02F or U+F05C in their
// place, the form --values prints, whatever the other switches; typed as
// it is stored, its "/" separates as any other.
TEST_F(VolumeTest, ValuesWithSlashesAreEnteredByTheirStandIns) {
  // These are the UTF-8 bytes of U+F02F and U+F05C, that is U+F000 plus the code of the character
  // replaced: 0x2F for the slash and 0x5C for the backslash.
  const std::string slash = "\xEF\x80\xAF", backslash = "\xEF\x81\x9C";
  const auto track = [](const std::string& artist, const char* genre) {
    Id3v2Writer tag(4);
    tag.text("TIT2", "T").text("TPE1", artist, TextEncoding::kUtf8);
    // Without a genre the track has no genre tag at all, which is why the folders expected below
    // "/artist=AC\DC" are title alone, while the AC/DC track also brings genre.
    if (genre != nullptr) tag.text("TCON", genre);
    return concat({tag.bytes(), mpegAudio()});
  };
  workspace_.addMusicFile("acdc.mp3", track("AC/DC", "(62)"));  // Pop/Funk
  workspace_.addMusicFile("back.mp3", track("AC\\DC", nullptr));
  workspace_.addMusicFile("stand-in.mp3", track("AC" + slash + "DC", nullptr));
  workspace_.addMusicFile("split.flac",
                          flacFile(vorbisComment({"ARTIST=Rock/Pop\\Live", "TITLE=1/2"})));
  // An error becomes one more name in angle brackets, so a listing that failed cannot pass for an
  // expected empty one, and the failure message shows the reason.
  const auto names = [](const Listing& listing) {
    std::vector<std::string> found;
    for (const Entry& entry : listing.entries) found.push_back(entry.name);
    if (listing.error != 0) found.push_back(std::string("<") + std::strerror(listing.error) + ">");
    return found;
  };
  using Names = std::vector<std::string>;
  const struct {
    std::vector<std::string> switches;
    bool playable;
    bool allFormats;
  } mounts[] = {
      {{}, false, false},
      {{"--playable"}, true, false},
      {{"--all-formats", "--playable"}, true, true},
  };
  for (const auto& m : mounts) {
    // Switches go before the root directory and the drive letter. With no switches the first
    // argument, used as the label of the round, is the root directory itself.
    std::vector<std::string> arguments = m.switches;
    arguments.insert(arguments.end(), {"c:\\music", "m"});
    SCOPED_TRACE(arguments.front());
    ASSERT_NO_FATAL_FAILURE(mount(arguments));
    // In the order of the scan, by name.
    Names artists{"acdc.mp3", "back.mp3"};
    if (m.allFormats) artists.push_back("split.flac");
    artists.insert(artists.end(), {"stand-in.mp3", "genre", "title"});
    EXPECT_EQ(names(listFolder(volumePath("/artist"))), artists);
    // A stored U+F02F must stay distinct from a stored slash, so its three UTF-8 bytes EF 80 AF
    // are each escaped: U+F0EF, U+F080, U+F0AF, written below as nine bytes. That literal is split
    // before "DC" because a hex escape takes in every hex digit that follows, and D and C are hex
    // digits.
    const struct {
      std::string path;
      Names expected;
    } cases[] = {
        {"/artist=AC" + slash + "DC", {"acdc.mp3", "genre", "title"}},
        {"/artist=AC" + backslash + "DC", {"back.mp3", "title"}},
        // The stand-in itself, each of its bytes as U+F000 plus the byte.
        {"/artist=AC\xEF\x83\xAF\xEF\x82\x80\xEF\x82\xAF" "DC", {"stand-in.mp3", "title"}},
        {"/genre=Pop" + slash + "Funk/artist=AC" + slash + "DC", {"acdc.mp3", "title"}},
        {"/artist=Rock" + slash + "Pop" + backslash + "Live/title=1" + slash + "2",
         m.allFormats ? Names{"split.flac"} : Names{}},
        {"/artist=AC", {}},
    };
    // The cases run against one mount, and the path is the only label, since the trace above
    // already names the switches.
    for (const auto& c : cases) {
      EXPECT_EQ(names(listFolder(volumePath(c.path))), c.expected) << c.path;
    }
    // Typed as stored, "DC" below "artist=AC" names no tag.
    struct stat about {};
    const int looked = ::stat(volumePath("/artist=AC/DC").c_str(), &about);
    // Without --playable every path stats as a folder, even one that names nothing, so the look
    // succeeds. With --playable real files are told from folders, and a path that names nothing
    // must fail.
    EXPECT_EQ(looked == 0, !m.playable) << "/artist=AC/DC";
    if (m.playable) {
      const std::string inside = volumePath("/artist=AC" + slash + "DC/acdc.mp3");
      EXPECT_EQ(::stat(inside.c_str(), &about), 0) << std::strerror(errno);
      EXPECT_TRUE(S_ISREG(about.st_mode));
      EXPECT_EQ(readWholeFile(inside), readWholeFile(workspace_.musicFolder() + "/acdc.mp3"));
    }
    // Each round mounts the same drive, and a second start on a drive still mounted is refused, so
    // the program has to end before the next round.
    stopProgram();
  }
}

// With every value, a file of two genres is under each, once in every
// listing; and the chosen tags (year here) are folders like the four.
TEST_F(VolumeTest, EveryValueListsAFileUnderEachOfItsValuesOnce) {
  // Several values in one ID3v2.4 text frame are separated by zero bytes. The lengths are given
  // because a string built from the bare literal would stop at the first zero: "Nordlys", a zero
  // and "Fjord" make 7 + 1 + 5 = 13, and the three genres with two zeros make 4 + 1 + 3 + 1 + 8 =
  // 17.
  workspace_.addMusicFile("a.mp3", concat({Id3v2Writer(4)
                                               .text("TIT2", "Aurora")
                                               .text("TPE1", std::string("Nordlys\0Fjord", 13))
                                               .text("TCON", std::string("Rock\0Pop\0Shoegaze", 17))
                                               .text("TDRC", "1999")
                                               .bytes(),
                                           mpegAudio()}));
  // This file shares only Rock with a.mp3 and has no artist or year, so it shows which listings
  // must drop it: "/genre=Pop", "/artist" and "/year=1999".
  workspace_.addMusicFile("b.mp3", concat({Id3v2Writer(3).text("TIT2", "Metro").text("TCON", "Rock").bytes(),
                                           mpegAudio()}));
  const auto names = [](const Listing& listing) {
    std::vector<std::string> found;
    for (const Entry& entry : listing.entries) found.push_back(entry.name);
    if (listing.error != 0) found.push_back(std::string("<") + std::strerror(listing.error) + ">");
    return found;
  };
  using Names = std::vector<std::string>;
  // The two rounds differ in whether the genre is taken as written. Only then is Shoegaze a value
  // that can be entered; otherwise its folder is empty, while Rock and Pop work in both.
  const struct {
    std::vector<std::string> switches;
    bool playable;
  } mounts[] = {
      {{"--each-value", "--tags", "title,artist,genre,year"}, false},
      {{"--each-value", "--genre-as-written", "--tags", "title,artist,genre,year", "--playable"}, true},
  };
  for (const auto& m : mounts) {
    std::vector<std::string> arguments = m.switches;
    arguments.insert(arguments.end(), {"c:\\music", "m"});
    SCOPED_TRACE(arguments.back() + (m.playable ? " playable" : ""));
    ASSERT_NO_FATAL_FAILURE(mount(arguments));
    const Names genres = m.playable ? Names{"Pop", "Rock", "Shoegaze"} : Names{"Pop", "Rock"};
    // Conditions on the same tag add up instead of replacing each other: "/genre=Rock/genre=Pop"
    // keeps a.mp3, which has both, and drops b.mp3, which has only Rock. Once a tag is used in the
    // path its folder is gone, even when the file has further values of it.
    const struct {
      std::string path;
      Names expected;
    } cases[] = {
        {"", {"a.mp3", "b.mp3", "artist", "genre", "title", "year"}},
        {"/genre", {"a.mp3", "b.mp3", "artist", "title", "year"}},
        {"/genre=Rock", {"a.mp3", "b.mp3", "artist", "title", "year"}},
        {"/genre=Pop", {"a.mp3", "artist", "title", "year"}},
        {"/genre=Rock/genre=Pop", {"a.mp3", "artist", "title", "year"}},
        {"/genre=Shoegaze", m.playable ? Names{"a.mp3", "artist", "title", "year"} : Names{}},
        {"/artist=Fjord/genre=Pop", {"a.mp3", "title", "year"}},
        {"/year=1999", {"a.mp3", "artist", "genre", "title"}},
        {"/artist", {"a.mp3", "genre", "title", "year"}},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(names(listFolder(volumePath(c.path))), c.expected) << c.path;
    }
    if (m.playable) {
      // Reading goes through the second of the file's genres, so opening must accept any of its
      // values, just as listing does.
      EXPECT_EQ(readWholeFile(volumePath("/genre=Pop/year=1999/a.mp3")),
                readWholeFile(workspace_.musicFolder() + "/a.mp3"));
    }
    stopProgram();
  }
}

// A first start before the music is there mounts an empty volume and says
// the next start builds the catalogue again; that start shows the music.
TEST_F(VolumeTest, MusicAddedAfterAStartWithoutTheMusicFolderIsThereAtTheNextStart) {
  // The folder itself goes, not just its contents, since a missing folder is the case in question.
  // Nothing may add music before the first mount.
  std::filesystem::remove_all(workspace_.musicFolder());
  ASSERT_NO_FATAL_FAILURE(mount());
  EXPECT_EQ(listFolder(volumePath("")), Listing{});
  stopProgram();
  EXPECT_NE(programStderr().find("kestro: files.db is kept without its version, so the next start "
                                 "builds it again\n"),
            std::string::npos)
      << programStderr();
  // The files are added only while no program runs, so the second listing can show them only if
  // the new start really scanned the folder again.
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount());
  const Listing root = listFolder(volumePath(""));
  const Listing expected{0,
                         {listedFile("a.mp3"), listedFile("b.mp3"), listedFile("back\xEF\x81\x9Cslash.txt"),
                          listedFile("c.txt"), folder("album"), folder("artist"), folder("genre"),
                          folder("title")}};
  EXPECT_EQ(root, expected) << describe(root);
}

TEST_F(VolumeTest, EveryPathStatsAsAReadOnlyFolder) {
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount());
  // The paths mix real files, tag folders and names that match nothing. All must answer alike: on
  // a mount without --playable, stat does not tell whether a path exists.
  for (const std::string path :
       {"", "/a.mp3", "/artist=Foo/a.mp3", "/artist", "/nosuch", "/artist=Nobody/x.mp3"}) {
    struct stat status {};
    ASSERT_EQ(::stat(volumePath(path).c_str(), &status), 0)
        << "path \"" << path << "\": " << std::strerror(errno);
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << "path \"" << path << "\" mode " << std::oct
                                         << status.st_mode;
    // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits as well, so the mode
    // must be exactly read and search for everyone and nothing more.
    EXPECT_EQ(status.st_mode & 07777, 0555u)
        << "path \"" << path << "\" mode " << std::oct << status.st_mode;
  }
  // Each look-up reaches the program with the Windows form of the path.
  const std::string trace = programStderr();
  EXPECT_NE(trace.find("GetFileInformation(\\artist=Foo\\a.mp3)\n"), std::string::npos) << trace;
}

// A listing brings each entry's attributes (GetFileInformation's answer), so
// a stat of every entry afterwards, as `ls -l` and file managers do, costs
// no further request; and the kernel keeps the listing, so listing the
// folder again does not gather it again.
TEST_F(VolumeTest, AListingBringsItsAttributesAndIsListedOnce) {
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount());
  // Reads the trace afresh at every call, so it counts what the program has logged up to that
  // moment. The lines asked for end in a closing bracket and a newline, so a longer path that
  // begins alike is not counted.
  const auto count = [&](const std::string& line) {
    const std::string trace = programStderr();
    std::size_t found = 0;
    for (std::size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) {
      ++found;
    }
    return found;
  };
  // Called once after the listing and again after the stats and the second listing. The count must
  // be 1 both times: the first shows that the listing itself fetched the attributes, the second
  // that nothing fetched them again.
  const auto lookedUpOnce = [&](const Listing& listing) {
    for (const Entry& entry : listing.entries) {
      EXPECT_EQ(count("GetFileInformation(\\artist=Foo\\" + entry.name + ")\n"), 1u)
          << entry.name << "\n" << programStderr();
    }
  };
  const Listing first = listFolder(volumePath("/artist=Foo"));
  ASSERT_EQ(first.error, 0);
  ASSERT_FALSE(first.entries.empty());
  lookedUpOnce(first);
  for (const Entry& entry : first.entries) {
    struct stat status {};
    ASSERT_EQ(::stat(volumePath("/artist=Foo/" + entry.name).c_str(), &status), 0) << entry.name;
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << entry.name;
  }
  EXPECT_EQ(listFolder(volumePath("/artist=Foo")), first);
  lookedUpOnce(first);
  EXPECT_EQ(count("KestroFindFiles(\\artist=Foo)\n"), 1u) << programStderr();
}

// Handles open on one folder read one listing, gathered once: an open handle
// used to hold a listing of its own, so that a few thousand handles held
// open on a big folder took gigabytes.
TEST_F(VolumeTest, HandlesOfOneFolderShareOneGatheredListing) {
  // With this many entries a handle cannot get the folder in one read from the kernel, so handles
  // really stop partway and come back for more. Numbering from 100000 keeps every number at six
  // digits, so name order and number order agree.
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    workspace_.addMusicFile("track " + std::to_string(100000 + i) + ".mp3", Bytes{'x'});
  }
  ASSERT_NO_FATAL_FAILURE(mount());
  const auto gatherings = [&] {
    const std::string trace = programStderr();
    // The backslash followed at once by the bracket stands for the root alone, so gathering any
    // other folder would not count here.
    const std::string line = "->  KestroFindFiles(\\)\n";
    std::size_t found = 0;
    for (std::size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) {
      ++found;
    }
    return found;
  };
  // Each handle reads a first part of the root, and stays open.
  constexpr int kHandles = 40;
  std::vector<DIR*> handles;
  std::vector<std::vector<std::string>> names(kHandles);
  for (int i = 0; i < kHandles; ++i) {
    DIR* handle = ::opendir(mountPoint().c_str());
    ASSERT_NE(handle, nullptr) << std::strerror(errno);
    handles.push_back(handle);
    // Handle i reads 10 + i entries, so the 40 handles stop at 40 different places, from 10 to 49.
    // A position shared between handles would show up as missing or repeated names.
    for (int read = 0; read < 10 + i; ++read) {
      const dirent* entry = ::readdir(handle);
      ASSERT_NE(entry, nullptr);
      names[i].push_back(entry->d_name);
    }
  }
  EXPECT_EQ(gatherings(), 1u);
  // Read to their ends in turns, each gets the whole listing once.
  for (bool more = true; more;) {
    // Each pass lets every open handle read up to 97 entries, then moves to the next. A handle at
    // its end is closed and set to null so that later passes skip it, and the loop goes on while
    // at least one is open. Handle 0, with 10 of its 3002 names read, reaches its end in the 31st
    // pass.
    more = false;
    for (int i = 0; i < kHandles; ++i) {
      if (handles[i] == nullptr) continue;
      for (int read = 0; read < 97; ++read) {
        const dirent* entry = ::readdir(handles[i]);
        if (entry == nullptr) {
          ::closedir(handles[i]);
          handles[i] = nullptr;
          break;
        }
        names[i].push_back(entry->d_name);
      }
      more = more || handles[i] != nullptr;
    }
  }
  // readdir also returns the two dot entries, and here they come first, which makes 3002 names for
  // each handle. Comparing whole lists catches lost, doubled and reordered names at once.
  std::vector<std::string> expected = {".", ".."};
  for (int i = 0; i < kFiles; ++i) expected.push_back("track " + std::to_string(100000 + i) + ".mp3");
  for (int i = 0; i < kHandles; ++i) EXPECT_EQ(names[i], expected) << "handle " << i;
  EXPECT_EQ(gatherings(), 1u);
}

TEST_F(VolumeTest, ChangesAreRefusedAndTheMusicIsLeftAlone) {
  addCatalogue();
  const std::string musicBefore = readWholeFile(workspace_.musicFolder() + "/a.mp3");
  ASSERT_NO_FATAL_FAILURE(mount());
  const Listing rootBefore = listFolder(volumePath(""));
  ASSERT_EQ(rootBefore.error, 0);

  // attempt returns -1 with errno set when the change was refused, and 0 when it went through, as
  // the system calls do.
  struct Case {
    std::string what;
    std::function<int()> attempt;
    std::vector<int> acceptedErrors;
  };
  // Returns the attempt instead of running it. The path and flags are captured by value because
  // the inner function runs later, in the loop over the cases, when the arguments of this call are
  // gone.
  const auto openFor = [this](const std::string& path, int flags) {
    return [this, path, flags] {
      const int descriptor = ::open(volumePath(path).c_str(), flags, 0644);
      if (descriptor < 0) return -1;
      // Opening alone proves nothing; the write is what must not land.
      const ssize_t written = ::write(descriptor, "x", 1);
      ::close(descriptor);
      return written == 1 ? 0 : -1;
    };
  };
  // Several errors are accepted because the kernel may object to something else before it gets to
  // the read-only mount. As every path stats as a folder here, making "/newfolder" can end in
  // EEXIST, and opening "/new.mp3" for writing in EISDIR.
  const std::vector<Case> cases = {
      {"mkdir new folder", [this] { return ::mkdir(volumePath("/newfolder").c_str(), 0755); },
       {EROFS, EEXIST}},
      {"mkdir in a tag folder",
       [this] { return ::mkdir(volumePath("/artist/new").c_str(), 0755); }, {EROFS, EEXIST}},
      {"create file", openFor("/new.mp3", O_CREAT | O_WRONLY | O_TRUNC), {EROFS, EISDIR}},
      {"create file exclusively", openFor("/new.mp3", O_CREAT | O_EXCL | O_WRONLY),
       {EROFS, EEXIST}},
      {"write listed file", openFor("/a.mp3", O_WRONLY), {EROFS, EISDIR, EACCES, EPERM}},
      {"append to listed file", openFor("/artist=Foo/a.mp3", O_RDWR | O_APPEND),
       {EROFS, EISDIR, EACCES, EPERM}},
      {"unlink listed file", [this] { return ::unlink(volumePath("/a.mp3").c_str()); },
       {EROFS, EISDIR, EPERM, EACCES}},
      {"rmdir tag folder", [this] { return ::rmdir(volumePath("/artist").c_str()); },
       {EROFS, EPERM, EACCES, ENOTEMPTY, EBUSY}},
      {"rename listed file",
       [this] { return ::rename(volumePath("/a.mp3").c_str(), volumePath("/z.mp3").c_str()); },
       {EROFS, EPERM, EACCES}},
      {"rename tag folder",
       [this] { return ::rename(volumePath("/artist").c_str(), volumePath("/singer").c_str()); },
       {EROFS, EPERM, EACCES}},
      {"chmod listed file", [this] { return ::chmod(volumePath("/a.mp3").c_str(), 0777); },
       {EROFS, EPERM, EACCES}},
      {"symlink", [this] { return ::symlink("a.mp3", volumePath("/link").c_str()); },
       {EROFS, EEXIST, EPERM, EACCES}},
  };
  for (const auto& testCase : cases) {
    errno = 0;
    const int result = testCase.attempt();
    // Kept at once, before the expectations and their messages make calls that could change errno.
    const int error = errno;
    EXPECT_EQ(result, -1) << testCase.what << " succeeded";
    if (result == -1) {
      bool accepted = false;
      for (int allowed : testCase.acceptedErrors) accepted = accepted || error == allowed;
      EXPECT_TRUE(accepted) << testCase.what << " failed with unexpected errno " << error << " ("
                            << std::strerror(error) << ")";
    }
  }
  const Listing rootAfter = listFolder(volumePath(""));
  EXPECT_EQ(rootAfter, rootBefore) << "before " << describe(rootBefore) << ", after "
                                   << describe(rootAfter);
  // The refusals alone do not show that the source stayed whole, so the real file is compared with
  // its bytes from before the mount.
  EXPECT_EQ(readWholeFile(workspace_.musicFolder() + "/a.mp3"), musicBefore);
}

TEST_F(VolumeTest, ConcurrentListingsMatchListingsMadeAlone) {
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount({"c:\\music", "m", "4"}));
  const std::vector<std::string> paths = {"",       "/artist",      "/artist=Foo/genre",
                                          "/title", "/title/album", "/album=X",
                                          "/nosuchtag"};
  // One listing of each path, made while nothing else runs, is the standard for the threads. Each
  // must have succeeded, and the root must not be empty, or the comparison would prove little.
  std::vector<Listing> alone;
  for (const auto& path : paths) {
    alone.push_back(listFolder(volumePath(path)));
    ASSERT_EQ(alone.back().error, 0) << path;
  }
  ASSERT_FALSE(alone[0].entries.empty());

  constexpr int kThreads = 8;
  constexpr int kListingsEach = 200;
  std::atomic<int> mismatches{0};
  std::mutex firstMismatchMutex;
  std::string firstMismatch;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run; the rest is shared by reference and outlives them, as they are joined below. Thread 3
    // in round 5 lists path (3 + 5) % 7 = 1, "/artist".
    threads.emplace_back([&, thread] {
      for (int round = 0; round < kListingsEach; ++round) {
        // Threads start at different paths so different queries overlap.
        const std::size_t which = static_cast<std::size_t>(thread + round) % paths.size();
        const Listing listing = listFolder(volumePath(paths[which]));
        if (listing == alone[which]) continue;
        // The increment hands back the old value, so exactly one thread sees 0 and writes the
        // message; later mismatches are only counted. The message is read after all threads are
        // joined.
        if (mismatches++ == 0) {
          std::lock_guard<std::mutex> lock(firstMismatchMutex);
          firstMismatch = "path \"" + paths[which] + "\": got " + describe(listing) +
                          ", alone " + describe(alone[which]);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0) << "of " << kThreads * kListingsEach << " listings; first "
                                  << firstMismatch;
}

TEST_F(VolumeTest, UnmountEndsTheProgramCleanly) {
  addCatalogue();
  // The root directory is only echoed, with the bytes given: UTF-8 or not.
  ASSERT_NO_FATAL_FAILURE(mount({"c:\\musique caf\xC3\xA9 \xE9", "m"}));
  const Listing listing = listFolder(volumePath("/artist"));
  EXPECT_EQ(listing.error, 0);

  // The volume is unmounted from outside, as a user would, and the program is sent no signal, so
  // its exit status below shows that it notices the unmount and ends by itself.
  const ExitStatus unmount = unmountVolume(mountPoint(), workspace_.root() + "/um.txt");
  ASSERT_TRUE(unmount.exitedWith(0)) << "fusermount3 -u: " << unmount.describe() << "\n"
                                     << readWholeFile(workspace_.root() + "/um.txt");
  const ExitStatus program = waitForProgram();
  EXPECT_TRUE(program.exitedWith(0)) << program.describe();
  EXPECT_FALSE(isMountPoint(mountPoint()));

  // Standard output must hold this line and nothing else, byte for byte, including the lone E9
  // that is not valid UTF-8; the trace goes to standard error.
  EXPECT_EQ(programStdout(), "testRootDirectory: c:\\musique caf\xC3\xA9 \xE9\n");
  const std::string trace = programStderr();
  EXPECT_NE(trace.find("Mounted drive m: at " + mountPoint() + "\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("->  KestroFindFiles(\\artist)\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\nUnmount\n"), std::string::npos) << trace;
  // The destructor lines must be the very last output, which shows that the program unwound
  // normally and did not break off on the way out.
  EXPECT_TRUE(endsWith(trace, kDestructorLines)) << trace;
}

TEST_F(VolumeTest, SignalsUnmountAndEndTheProgramCleanly) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(std::string("signal ") + ::strsignal(signal));
    ASSERT_NO_FATAL_FAILURE(mount());
    // A listing that succeeds shows that the volume is being served when the signal arrives; the
    // moment before that has its own test below.
    ASSERT_EQ(listFolder(volumePath("")).error, 0);
    ::kill(child(), signal);
    const ExitStatus program = waitForProgram();
    // An exit with status 0 differs from death by the signal, so this fails if the signal's
    // default action ended the program.
    EXPECT_TRUE(program.exitedWith(0)) << program.describe();
    EXPECT_FALSE(isMountPoint(mountPoint()));
    const std::string trace = programStderr();
    EXPECT_NE(trace.find("\nUnmount\n"), std::string::npos) << trace;
    EXPECT_TRUE(endsWith(trace, kDestructorLines)) << trace;
    stopProgram();
  }
}

// Starts the program traced and lets it run until its mount system call has
// returned; it is left stopped there, still traced. -1 when that moment
// never came.
pid_t startStoppedRightAfterTheMount(const std::vector<std::string>& arguments,
                                     const std::string& stdoutPath, const std::string& stderrPath) {
  // The pointers refer to the caller's strings, which stay alive through the fork, and execv needs
  // the null pointer at the end. The cast only satisfies its signature; the strings are not
  // changed.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    // Ignored signals and the signal mask survive execv. Without this reset and the empty mask
    // below, the program could inherit an ignored or blocked SIGTERM from whatever started the
    // tests.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A traced child stops when execv succeeds, and this waits for that stop. If execv failed, the
  // child has exited with 127 instead, which is not a stop, so the result is -1.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  const auto giveUp = VolumeClock::now() + kMountDeadline;
  unsigned long long lastCall = 0;
  int passOn = 0;  // a signal that stopped the program goes on to it
  while (VolumeClock::now() < giveUp) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, passOn);
    passOn = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
    // PTRACE_O_TRACESYSGOOD sets bit 0x80 in the stop signal of system calls, which tells them
    // from a real SIGTRAP. Any other stop is a signal meant for the program, and it is handed over
    // when the program is resumed.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      passOn = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info call{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call);
    // The stop at the end of a call reports the return value but not which call it was, so the
    // number is remembered from the stop at its start.
    if (call.op == PTRACE_SYSCALL_INFO_ENTRY) lastCall = call.entry.nr;
    // A mount that failed returns a negative value and does not count; the loop goes on in case
    // another attempt follows.
    if (call.op == PTRACE_SYSCALL_INFO_EXIT && lastCall == SYS_mount && call.exit.rval == 0) {
      return child;
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

// No moment is without a handler: a signal that lands right after the
// mount, before the volume is served, still unmounts it cleanly.
TEST_F(VolumeTest, ASignalRightAfterTheMountUnmountsCleanly) {
  // Only the program itself is traced, not its children. Without root the mount is made by the
  // helper fusermount3 in another process, and the traced program would never show a mount call.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only a program that mounts by itself, as root, shows the moment of the mount";
  }
  addCatalogue();
  const std::string out = workspace_.root() + "/traced-out.txt";
  const std::string err = workspace_.root() + "/traced-err.txt";
  const pid_t program = startStoppedRightAfterTheMount({KESTRO_BINARY, "c:\\music", "m"}, out, err);
  ASSERT_GT(program, 0) << readWholeFile(err);
  // The program stands still with its volume already mounted. SIGTERM is sent before the detach,
  // so it is pending when the program resumes and arrives before it can go on from the mount call.
  EXPECT_TRUE(isMountPoint(mountPoint()));
  ::kill(program, SIGTERM);
  ::ptrace(PTRACE_DETACH, program, nullptr, 0);
  const ExitStatus status = waitForExit(program, kExitDeadline);
  EXPECT_TRUE(status.exitedWith(0)) << status.describe();
  EXPECT_FALSE(isMountPoint(mountPoint()));
  const std::string trace = readWholeFile(err);
  EXPECT_NE(trace.find("\nUnmount\n"), std::string::npos) << trace;
  EXPECT_TRUE(endsWith(trace, kDestructorLines)) << trace;
}

TEST_F(VolumeTest, ExistingEmptyMountPointAndUpperCaseLetterAreAccepted) {
  addCatalogue();
  // The mount point is made beforehand, so an empty folder in the way must be accepted; the
  // upper-case letter must still lead to the same mount point as "m".
  ASSERT_TRUE(std::filesystem::create_directories(mountPoint()));
  ASSERT_NO_FATAL_FAILURE(mount({"c:\\music", "M"}));
  const Listing listing = listFolder(volumePath("/album"));
  EXPECT_EQ(listing, (Listing{0, {listedFile("b.mp3"), folder("title")}})) << describe(listing);
}

TEST_F(VolumeTest, RefusedMountsEndWithStatusOne) {
  // prepare puts an obstacle in the way, message is a part of the one line expected, and leftAlone
  // checks afterwards that the obstacle is still there.
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    std::string message;
    // A refused mount must not clear out what was in the way.
    std::function<bool()> leftAlone;
  };
  const std::vector<Case> cases = {
      {"mount point holds a file",
       [this] { ASSERT_TRUE(writeFile(mountPoint() + "/something", Bytes{'x'})); },
       {"c:\\music", "m"},
       "not empty",
       [this] { return readWholeFile(mountPoint() + "/something") == "x"; }},
      {"mount point is a regular file",
       [this] { ASSERT_TRUE(writeFile(mountPoint(), Bytes{'x'})); },
       {"c:\\music", "m"},
       "kestro: cannot mount",
       [this] { return std::filesystem::is_regular_file(mountPoint()); }},
      {"drive letter is a digit",
       [] {},
       {"c:\\music", "1"},
       "kestro: the drive letter must be",
       [] { return true; }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    std::error_code ignored;
    // Clears the obstacle of the case before, which may be a folder with a file in it or a plain
    // file. The error code keeps a failed removal from throwing.
    std::filesystem::remove_all(mountPoint(), ignored);
    // An ASSERT inside prepare only leaves that function, so the wrapper is needed to stop the
    // test when the obstacle could not be made.
    ASSERT_NO_FATAL_FAILURE(testCase.prepare());
    // Started without waiting for a mount, since none is to come; the test waits for the program
    // to end instead.
    ASSERT_NO_FATAL_FAILURE(startProgram(testCase.arguments));
    const ExitStatus program = waitForProgram();
    EXPECT_TRUE(program.exitedWith(1)) << program.describe();
    const std::string trace = programStderr();
    // One line says why, and nothing repeats it.
    const std::vector<std::string> messages = messageLines(trace);
    ASSERT_EQ(messages.size(), 1u) << trace;
    EXPECT_NE(messages[0].find(testCase.message), std::string::npos) << trace;
    EXPECT_FALSE(isMountPoint(mountPoint()));
    EXPECT_TRUE(testCase.leftAlone());
    stopProgram();
  }
}

TEST_F(VolumeTest, ASecondStartOnAMountedDriveSaysItIsMounted) {
  addCatalogue();
  ASSERT_NO_FATAL_FAILURE(mount());
  const std::string err = workspace_.root() + "/second-err.txt";
  // Spawned directly, because the fixture's own child is the first program, which has to keep
  // running and is looked at again at the end.
  const pid_t second =
      spawn({KESTRO_BINARY, "c:\\music", "m"}, workspace_.root() + "/second-out.txt", err);
  ASSERT_GT(second, 0);
  const ExitStatus status = waitForExit(second, kExitDeadline);
  EXPECT_TRUE(status.exitedWith(1)) << status.describe();
  const std::string trace = readWholeFile(err);
  EXPECT_EQ(joinedLines(messageLines(trace)),
            "kestro: drive M is already mounted at " + mountPoint() +
                "; unmount it with fusermount3 -u " + mountPoint() + "\n")
      << trace;
  // The first volume is untouched.
  EXPECT_EQ(listFolder(volumePath("/album")), (Listing{0, {listedFile("b.mp3"), folder("title")}}));
}

// A kestro killed with SIGKILL leaves its volume mounted, answering every
// look with ENOTCONN. The next start on that drive takes it away, says so
// in one line, and serves the drive; only a volume that still answers is
// refused (above).
TEST_F(VolumeTest, AVolumeLeftByAKilledProgramIsUnmountedByTheNextStart) {
  struct Case {
    std::string what;
    bool holdAFolderOpen;  // makes a plain unmount busy, so it must be lazy
  };
  const Case cases[] = {{"nothing holds the old volume", false},
                        {"a folder of the old volume is held open", true}};
  addCatalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(mount());
    int held = -1;
    if (c.holdAFolderOpen) {
      // An open folder keeps the old mount in use, and the descriptor is held until the new volume
      // has been checked, so the next start has to cope with a busy mount.
      held = ::open(volumePath("/album").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(held, 0) << std::strerror(errno);
    }
    ::kill(child(), SIGKILL);
    // Waits until the killed program is really gone; looked at earlier, the old volume might not
    // yet answer with ENOTCONN.
    waitForProgram();
    ASSERT_TRUE(isMountPoint(mountPoint()));
    ASSERT_EQ(listFolder(volumePath("/")).error, ENOTCONN);

    ASSERT_NO_FATAL_FAILURE(startProgram({"c:\\music", "m"}));
    const auto giveUp = VolumeClock::now() + kMountDeadline;
    // The dead volume still counts as a mount point, so checking for one would succeed at once.
    // The program's own line is what shows that the new volume has taken its place.
    while (programStderr().find("Mounted drive m: at ") == std::string::npos) {
      int status = 0;
      // With WNOHANG the call returns the child's number only if it has ended, so an early exit
      // fails at once with its status and trace instead of waiting for the deadline.
      ASSERT_NE(::waitpid(child(), &status, WNOHANG), child())
          << "ended with " << ExitStatus{true, status}.describe() << "; stderr:\n"
          << programStderr();
      ASSERT_LT(VolumeClock::now(), giveUp) << "not mounted; stderr:\n" << programStderr();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(listFolder(volumePath("/album")),
              (Listing{0, {listedFile("b.mp3"), folder("title")}}));
    EXPECT_EQ(joinedLines(messageLines(programStderr())),
              "kestro: drive M was left mounted at " + mountPoint() +
                  " by a kestro that has ended; unmounted it\n");
    if (held >= 0) ::close(held);
    stopProgram();
    // Nothing may be mounted after the new program stops. Had the old volume been left underneath
    // the new one, it would come to light here.
    EXPECT_FALSE(isMountPoint(mountPoint()));
  }
}

// Needs no volume, so it runs where FUSE is missing too.
TEST(VolumeCommandLineTest, TooFewArgumentsPrintTheUsage) {
  TempWorkspace workspace;
  // Switches do not count as arguments: "--playable" with a root directory is still short of the
  // drive letter, however many switches come before it.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"c:\\music"},
        std::vector<std::string>{"--playable", "c:\\music"},
        std::vector<std::string>{"--refresh", "--playable", "c:\\music"},
        std::vector<std::string>{"--all-formats", "--playable", "--refresh", "c:\\music"}}) {
    SCOPED_TRACE(std::to_string(arguments.size()) + " arguments");
    std::vector<std::string> command{KESTRO_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string out = workspace.root() + "/usage-out.txt";
    const std::string err = workspace.root() + "/usage-err.txt";
    const pid_t pid = spawn(command, out, err);
    ASSERT_GT(pid, 0);
    const ExitStatus program = waitForExit(pid, kExitDeadline);
    // A process passes on only the low eight bits of its exit status, so 255 is what a status of
    // -1 looks like from outside.
    EXPECT_TRUE(program.exitedWith(255)) << program.describe();
    const std::string trace = readWholeFile(err);
    EXPECT_NE(trace.find("dokan.exe RootDirectory DriveLetter [ThreadCount]\n"
                         "dokan.exe --playable RootDirectory DriveLetter [ThreadCount]"
                         " (listed files open as the music they catalogue)\n"
                         "dokan.exe --refresh [--playable] [--all-formats] RootDirectory DriveLetter "
                         "[ThreadCount]"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("dokan.exe --all-formats [--playable] [--refresh] RootDirectory DriveLetter "
                         "[ThreadCount]"),
              std::string::npos)
        << trace;
    EXPECT_FALSE(isMountPoint(workspace.root() + "/drives/m:"));
  }
}

}  // namespace
}  // namespace kestro::testing
