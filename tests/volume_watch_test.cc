// A volume mounted with --watch through the kernel: what happens in the
// music folder while it is mounted shows in its listings, without a
// restart, each change whole. Every check polls up to a generous deadline:
// how soon a change shows is measured in bench/run, not here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/id3_writer.h"
#include "tests/test_support.h"
#include "tests/volume_fixture.h"

namespace kestro::testing {
namespace {

constexpr std::chrono::seconds kChangeDeadline{30};

std::set<std::string> namesOf(const Listing& listing) {
  std::set<std::string> names;
  for (const Entry& entry : listing.entries) names.insert(entry.name);
  return names;
}

Bytes trackOf(const std::string& title, const std::string& artist) {
  return concat({Id3v2Writer(3).text("TIT2", title).text("TPE1", artist).bytes(), mpegAudio()});
}

void writeFile(const std::string& path, const Bytes& bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(descriptor, 0) << path;
  // In two writes, as a copy of a larger file is: the file is complete
  // only once closed.
  const std::size_t half = bytes.size() / 2;
  ASSERT_EQ(::write(descriptor, bytes.data(), half), static_cast<ssize_t>(half));
  ASSERT_EQ(::write(descriptor, bytes.data() + half, bytes.size() - half),
            static_cast<ssize_t>(bytes.size() - half));
  ASSERT_EQ(::close(descriptor), 0);
}

// Written under another name and renamed over `path`, as tag editors save.
void replaceFile(const std::string& path, const Bytes& bytes) {
  const std::string temporary = path + ".part";
  ASSERT_NO_FATAL_FAILURE(writeFile(temporary, bytes));
  std::filesystem::rename(temporary, path);
}

// How a volume is mounted, and which of the system's watches it is to use
// (empty: the one the program chooses; as root, fanotify).
struct WatchedMount {
  const char* name;
  bool playable;
  const char* watchWith;
};

class WatchedVolumeTest : public VolumeFixture, public ::testing::WithParamInterface<WatchedMount> {
 protected:
  bool playable() const { return GetParam().playable; }

  void mountWatching(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> arguments = switches;
    arguments.insert(arguments.end(), {"--watch", "c:\\music", "m", "2"});
    if (playable()) arguments.insert(arguments.begin(), "--playable");
    // The program reads it once, at start.
    const ScopedEnvironmentVariable watchWith("KESTRO_WATCH_WITH", GetParam().watchWith);
    mount(arguments);
  }

  std::string music(const std::string& relative) const { return workspace_.musicFolder() + "/" + relative; }

  // Polls the listing of `path` until `wanted` holds for its names.
  ::testing::AssertionResult listingComesTo(const std::string& path,
                                            const std::function<bool(const std::set<std::string>&)>& wanted) {
    const auto deadline = VolumeClock::now() + kChangeDeadline;
    Listing listing;
    for (;;) {
      listing = listFolder(volumePath(path));
      if (listing.error == 0 && wanted(namesOf(listing))) return ::testing::AssertionSuccess();
      if (VolumeClock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << path << " still lists " << describe(listing);
  }

  ::testing::AssertionResult shows(const std::string& path, const std::string& name) {
    return listingComesTo(path, [&](const std::set<std::string>& names) { return names.count(name) != 0; });
  }
  ::testing::AssertionResult lacks(const std::string& path, const std::string& name) {
    return listingComesTo(path, [&](const std::set<std::string>& names) { return names.count(name) == 0; });
  }

  void addStartingLibrary() {
    workspace_.addMusicFile("a/one.mp3", trackOf("One", "Alpha"));
    workspace_.addMusicFile("a/two.mp3", trackOf("Two", "Alpha"));
    workspace_.addMusicFile("b/three.mp3", trackOf("Three", "Beta"));
  }
};

TEST_P(WatchedVolumeTest, ANewFileShowsInTheRootAndUnderItsArtist) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("", "one.mp3"));
  struct Case {
    const char* how;
    std::function<void(const std::string&, const Bytes&)> write;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"written in place", [](const std::string& path, const Bytes& bytes) { writeFile(path, bytes); },
       "new.mp3"},
      {"written aside and renamed in", [](const std::string& path, const Bytes& bytes) { replaceFile(path, bytes); },
       "renamed in.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_NO_FATAL_FAILURE(c.write(music(std::string("b/") + c.name), trackOf(c.how, "Gamma")));
    EXPECT_TRUE(shows("", c.name));
    EXPECT_TRUE(shows("/artist=Gamma", c.name));
    EXPECT_TRUE(shows("/artist", c.name));
    EXPECT_TRUE(lacks("/artist=Alpha", c.name));
  }
  // A temporary name that came and went is not left behind.
  EXPECT_TRUE(lacks("", "renamed in.mp3.part"));
  EXPECT_TRUE(shows("/artist=Gamma", "title"));
}

TEST_P(WatchedVolumeTest, ARetaggedFileMovesToItsNewArtist) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("/artist=Alpha", "one.mp3"));
  struct Case {
    const char* how;
    std::function<void(const std::string&, const Bytes&)> write;
    const char* file;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"rewritten in place", [](const std::string& path, const Bytes& bytes) { writeFile(path, bytes); },
       "a/one.mp3", "one.mp3"},
      {"written aside and renamed over it",
       [](const std::string& path, const Bytes& bytes) { replaceFile(path, bytes); }, "a/two.mp3", "two.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_NO_FATAL_FAILURE(c.write(music(c.file), trackOf("Retagged", "Delta")));
    EXPECT_TRUE(shows("/artist=Delta", c.name));
    EXPECT_TRUE(lacks("/artist=Alpha", c.name));
    EXPECT_TRUE(shows("/title=Retagged", c.name));
    EXPECT_TRUE(shows("", c.name));
  }
  // Alpha has no file left: its folder lists nothing, not even tag names.
  EXPECT_TRUE(listingComesTo("/artist=Alpha", [](const std::set<std::string>& names) { return names.empty(); }));
}

// A value that comes with a "/" or "\" while mounted is entered by the
// same stand-ins as one catalogued at the start.
TEST_P(WatchedVolumeTest, AValueWithASlashThatComesLaterIsEnteredByItsStandIn) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("/artist=Alpha", "one.mp3"));
  ASSERT_NO_FATAL_FAILURE(writeFile(music("b/new.mp3"), trackOf("1/2", "AC/DC")));
  EXPECT_TRUE(shows("/artist=AC\xEF\x80\xAF" "DC", "new.mp3"));
  EXPECT_TRUE(shows("/title=1\xEF\x80\xAF" "2/artist=AC\xEF\x80\xAF" "DC", "new.mp3"));
  ASSERT_NO_FATAL_FAILURE(replaceFile(music("b/new.mp3"), trackOf("1/2", "AC\\DC")));
  EXPECT_TRUE(shows("/artist=AC\xEF\x81\x9C" "DC", "new.mp3"));
  EXPECT_TRUE(lacks("/artist=AC\xEF\x80\xAF" "DC", "new.mp3"));
}

// The chosen tags and every value are read from files that come and change
// while mounted as from those of the start.
TEST_P(WatchedVolumeTest, TheChosenTagsOfEveryValueFollowTheMusic) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching({"--each-value", "--genre-as-written", "--tags", "title,artist,genre,year"}));
  ASSERT_TRUE(shows("/artist=Alpha", "one.mp3"));
  const auto track = [](const std::string& genres, const std::string& year) {
    return concat({Id3v2Writer(4).text("TIT2", "New").text("TPE1", "Gamma").text("TCON", genres).text("TDRC", year).bytes(),
                   mpegAudio()});
  };
  ASSERT_NO_FATAL_FAILURE(writeFile(music("b/new.mp3"), track(std::string("Rock\0Shoegaze", 13), "2001-02-03")));
  EXPECT_TRUE(shows("/year=2001", "new.mp3"));
  EXPECT_TRUE(shows("/genre=Rock/genre=Shoegaze", "new.mp3"));
  const Listing genres = listFolder(volumePath("/genre"));
  EXPECT_EQ(std::count_if(genres.entries.begin(), genres.entries.end(),
                          [](const Entry& entry) { return entry.name == "new.mp3"; }),
            1)
      << describe(genres);
  ASSERT_NO_FATAL_FAILURE(replaceFile(music("b/new.mp3"), track("Jazz", "2002")));
  EXPECT_TRUE(shows("/year=2002/genre=Jazz", "new.mp3"));
  EXPECT_TRUE(lacks("/genre=Shoegaze", "new.mp3"));
  EXPECT_TRUE(lacks("/year=2001", "new.mp3"));
}

TEST_P(WatchedVolumeTest, DeletedFilesAndFoldersLeaveTheVolume) {
  addStartingLibrary();
  workspace_.addMusicFile("c/deep/four.mp3", trackOf("Four", "Beta"));
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("/artist=Beta", "four.mp3"));
  std::filesystem::remove(music("a/one.mp3"));
  EXPECT_TRUE(lacks("", "one.mp3"));
  EXPECT_TRUE(lacks("/artist=Alpha", "one.mp3"));
  EXPECT_TRUE(shows("/artist=Alpha", "two.mp3"));
  std::filesystem::remove_all(music("c"));
  EXPECT_TRUE(lacks("/artist=Beta", "four.mp3"));
  EXPECT_TRUE(lacks("", "four.mp3"));
  EXPECT_TRUE(shows("/artist=Beta", "three.mp3"));
}

TEST_P(WatchedVolumeTest, FilesOfARenamedOrMovedFolderStayListedAndReadable) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("/artist=Alpha", "one.mp3"));
  std::filesystem::create_directories(music("x/y"));
  std::filesystem::rename(music("a"), music("renamed"));
  std::filesystem::rename(music("renamed"), music("x/y/moved"));
  // Files written into the moved folder afterwards are seen where it went.
  ASSERT_NO_FATAL_FAILURE(writeFile(music("x/y/moved/later.mp3"), trackOf("Later", "Alpha")));
  EXPECT_TRUE(shows("/artist=Alpha", "later.mp3"));
  EXPECT_TRUE(shows("/artist=Alpha", "one.mp3"));
  EXPECT_TRUE(shows("/artist=Alpha", "two.mp3"));
  const std::vector<std::string> rows = queryRows("SELECT path FROM files WHERE filename='one.mp3'");
  EXPECT_EQ(rows, std::vector<std::string>{"c:\\test\\x\\y\\moved\\"});
  if (playable()) {
    EXPECT_EQ(readWholeFile(volumePath("/artist=Alpha/one.mp3")), readWholeFile(music("x/y/moved/one.mp3")));
  }
  // Moved out of the music folder: gone.
  std::filesystem::rename(music("x"), workspace_.root() + "/outside");
  EXPECT_TRUE(listingComesTo("/artist=Alpha", [](const std::set<std::string>& names) { return names.empty(); }));
}

// An album copied in: hundreds of files in a burst. Every listing taken
// meanwhile is one state of the catalogue: each file once, and the tag
// folders that go with the files it shows.
TEST_P(WatchedVolumeTest, ABurstOfFilesShowsWholeAndEveryListingMeanwhileIsConsistent) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("", "one.mp3"));
  constexpr int kFiles = 300;
  std::set<std::string> written;
  std::atomic<bool> writing{true};
  std::vector<std::string> problems;
  std::thread lister([&] {
    while (writing) {
      const Listing listing = listFolder(volumePath("/artist=Burst"));
      if (listing.error != 0) {
        problems.push_back("listing failed: " + describe(listing));
        continue;
      }
      const std::set<std::string> names = namesOf(listing);
      if (names.size() != listing.entries.size()) problems.push_back("a name twice: " + describe(listing));
      const bool anyFile = std::any_of(names.begin(), names.end(),
                                       [](const std::string& name) { return name.find(".mp3") != std::string::npos; });
      if (anyFile != (names.count("title") == 1)) problems.push_back("files without their tags: " + describe(listing));
    }
  });
  std::filesystem::create_directories(music("album"));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "track " + std::to_string(i) + ".mp3";
    writeFile(music("album/" + name), trackOf("Track " + std::to_string(i), "Burst"));
    written.insert(name);
  }
  const bool complete = listingComesTo("/artist=Burst", [&](const std::set<std::string>& names) {
                          return std::includes(names.begin(), names.end(), written.begin(), written.end());
                        });
  writing = false;
  lister.join();
  EXPECT_TRUE(complete);
  EXPECT_TRUE(problems.empty()) << problems.size() << " bad listings, first: " << problems.front();
  EXPECT_TRUE(shows("", "track 0.mp3"));
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), std::vector<std::string>{std::to_string(kFiles + 3)});
}

// A file that comes to share its name with another changes the other's
// listed name as well on a playable volume: the old name goes, from the
// listing and from a look-up, and each file opens under its new one.
TEST_P(WatchedVolumeTest, ANamesakeRenamesTheFileItJoins) {
  if (!playable()) GTEST_SKIP() << "only a playable volume lists names made for namesakes";
  workspace_.addMusicFile("Fjord/Intro.mp3", trackOf("Intro", "Alpha"));
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("/artist=Alpha", "Intro.mp3"));
  struct stat before {};
  ASSERT_EQ(::stat(volumePath("/Intro.mp3").c_str(), &before), 0);

  ASSERT_EQ(::mkdir(music("Live").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(writeFile(music("Live/Intro.mp3"), trackOf("Intro live", "Beta")));
  EXPECT_TRUE(listingComesTo("", [](const std::set<std::string>& names) {
    return names.count("Intro (Fjord).mp3") == 1 && names.count("Intro (Live).mp3") == 1 &&
           names.count("Intro.mp3") == 0;
  }));
  EXPECT_TRUE(shows("/artist=Alpha", "Intro (Fjord).mp3"));
  EXPECT_TRUE(lacks("/artist=Alpha", "Intro.mp3"));
  // The kernel is told right after the listings change, so a look-up may
  // still meet the old name for a moment.
  const auto deadline = VolumeClock::now() + kChangeDeadline;
  struct stat gone {};
  while (::stat(volumePath("/Intro.mp3").c_str(), &gone) == 0 && VolumeClock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(::stat(volumePath("/Intro.mp3").c_str(), &gone), 0);
  EXPECT_EQ(readWholeFile(volumePath("/artist=Beta/Intro (Live).mp3")),
            readWholeFile(music("Live/Intro.mp3")));
}

// Reads `path` whole; 0 or the errno that stopped it.
int readThrough(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  if (descriptor < 0) return errno;
  char buffer[64 * 1024];
  ssize_t got = 0;
  while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0) {
  }
  const int error = got < 0 ? errno : 0;
  ::close(descriptor);
  return error;
}

// A tagger rewrites every file, again and again, by both ways tag editors
// save (in place, and written aside then renamed over), while a player
// lists and reads through the volume: the player meets no error, and once
// the tagger is done the catalogue is the one a rebuild makes of the folder.
TEST_P(WatchedVolumeTest, ARetagStormEndsInTheCatalogueARebuildMakes) {
  constexpr int kFolders = 6, kFilesPerFolder = 10, kRounds = 10;
  const auto pathOf = [](int folder, int file) {
    return "f" + std::to_string(folder) + "/t" + std::to_string(file) + ".mp3";
  };
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kFilesPerFolder; ++file) {
      workspace_.addMusicFile(pathOf(folder, file), trackOf("Track", "Artist 0"));
    }
  }
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("/artist=Artist 0", playable() ? "t0 (f0).mp3" : "t0.mp3"));

  std::atomic<bool> tagging{true};
  std::vector<std::string> playerErrors;
  std::thread player([&] {
    while (tagging) {
      const Listing root = listFolder(volumePath(""));
      if (root.error != 0) playerErrors.push_back("listing / failed: " + std::string(std::strerror(root.error)));
      for (int artist = 0; artist < 2; ++artist) {
        const Listing folder = listFolder(volumePath("/artist=Artist " + std::to_string(artist)));
        // A folder of a value no file has at the moment is gone: that is
        // no error.
        if (folder.error != 0 && folder.error != ENOENT) {
          playerErrors.push_back("listing an artist failed: " + std::string(std::strerror(folder.error)));
        }
      }
      if (!playable()) continue;
      for (const Entry& entry : root.entries) {
        if (entry.type != DT_REG) continue;
        const int error = readThrough(volumePath("/" + entry.name));
        if (error != 0 && error != ENOENT) {
          playerErrors.push_back("reading " + entry.name + " failed: " + std::strerror(error));
        }
      }
    }
  });
  for (int round = 1; round <= kRounds; ++round) {
    for (int folder = 0; folder < kFolders; ++folder) {
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const Bytes track = trackOf("Track " + std::to_string(round), "Artist " + std::to_string(round % 2));
        if ((file + round) % 2 == 0) {
          writeFile(music(pathOf(folder, file)), track);
        } else {
          replaceFile(music(pathOf(folder, file)), track);
        }
      }
    }
    // Rounds apart by more than a batch's quiet time, so that the follower
    // applies batches while the next round is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // The follower takes reports in order: once a file written last shows,
  // every rewrite before it is in.
  ASSERT_NO_FATAL_FAILURE(writeFile(music("last.mp3"), trackOf("Last", "Marker")));
  EXPECT_TRUE(shows("/artist=Marker", "last.mp3"));
  tagging = false;
  player.join();
  EXPECT_EQ(playerErrors, std::vector<std::string>{});

  const std::vector<std::string> followed = catalogueWithoutKeys();
  stopProgram();
  std::filesystem::remove("files.db");
  buildCatalogue();
  EXPECT_EQ(followed, catalogueWithoutKeys());
}

// A namesake that goes gives the other file its plain name back: after
// the batch, that name is looked up, read and stat'ed in every folder that
// lists it, whichever name the kernel met the file under before, and the
// old suffixed name answers nowhere.
TEST_P(WatchedVolumeTest, ANamesakeThatGoesLeavesEveryListedNameWorking) {
  if (!playable()) GTEST_SKIP() << "only a playable volume lists names made for namesakes";
  workspace_.addMusicFile("Fjord/03 Track 3.mp3", trackOf("Track 3", "Nordlys"));
  workspace_.addMusicFile("Loose/03 Track 3.mp3", trackOf("Track 3 loose", "Nordlys"));
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  const std::string suffixed = "03 Track 3 (Fjord).mp3";
  const std::vector<std::string> folders = {"", "/artist=Nordlys"};
  ASSERT_TRUE(shows("", suffixed));
  // The kernel meets the file under its suffixed name in both folders.
  for (const std::string& folder : folders) {
    EXPECT_EQ(readWholeFile(volumePath(folder + "/" + suffixed)), readWholeFile(music("Fjord/03 Track 3.mp3")));
  }
  std::filesystem::remove(music("Loose/03 Track 3.mp3"));
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(listingComesTo(folder, [](const std::set<std::string>& names) {
      return names.count("03 Track 3.mp3") == 1 && names.count("03 Track 3 (Fjord).mp3") == 0;
    }));
    struct stat info {};
    EXPECT_EQ(::stat(volumePath(folder + "/03 Track 3.mp3").c_str(), &info), 0) << std::strerror(errno);
    EXPECT_EQ(readWholeFile(volumePath(folder + "/03 Track 3.mp3")), readWholeFile(music("Fjord/03 Track 3.mp3")));
    // Every entry of a listing with attributes has them.
    for (const Entry& entry : listFolder(volumePath(folder)).entries) {
      EXPECT_EQ(::lstat(volumePath(folder + "/" + entry.name).c_str(), &info), 0) << entry.name;
    }
  }
  const auto deadline = VolumeClock::now() + kChangeDeadline;
  struct stat gone {};
  for (const std::string& folder : folders) {
    const std::string old = volumePath(folder + "/" + suffixed);
    while (::stat(old.c_str(), &gone) == 0 && VolumeClock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(::stat(old.c_str(), &gone), 0) << old;
  }
}

// What the follower tells of is all that changes on a watched volume, so
// the kernel keeps a listing and its entries' attributes until then: a
// folder listed again more than a second later (without --watch, the most
// a playable file's size is kept), and a stat of each of its entries, as a
// file manager coming back to it makes, ask the program nothing more.
TEST_P(WatchedVolumeTest, AFolderListedAgainLaterAsksNothingOfItsEntries) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("/artist=Alpha", "one.mp3"));
  const auto statEach = [&](const Listing& listing) {
    for (const Entry& entry : listing.entries) {
      struct stat status {};
      EXPECT_EQ(::stat(volumePath("/artist=Alpha/" + entry.name).c_str(), &status), 0)
          << entry.name;
    }
  };
  const auto lookUps = [&] {
    const std::string trace = programStderr();
    const std::string line = "GetFileInformation(\\artist=Alpha\\";
    std::size_t found = 0;
    for (std::size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) {
      ++found;
    }
    return found;
  };
  const Listing first = listFolder(volumePath("/artist=Alpha"));
  statEach(first);
  const std::size_t before = lookUps();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const Listing again = listFolder(volumePath("/artist=Alpha"));
  EXPECT_EQ(again, first) << describe(again);
  statEach(again);
  EXPECT_EQ(lookUps(), before) << programStderr();
}

// Reads everything `descriptor` gives from offset 0 on.
std::string readFromStart(int descriptor) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t n;
       (n = ::pread(descriptor, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A file whose audio is rewritten keeps its tags, so no listing changes;
// the follower still tells of it, or the size and pages the kernel kept
// would serve a player that holds the file open, and every later reader,
// the old bytes, or cut the new ones short.
TEST_P(WatchedVolumeTest, AFileRewrittenWithItsTagsAsTheyWereIsReadAsItIsNow) {
  if (!playable()) GTEST_SKIP() << "without --playable a listed file holds no bytes";
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("/artist=Alpha", "two.mp3"));
  struct Case {
    const char* how;
    const char* file;
    const char* name;
    std::function<void(const std::string&)> rewrite;
  };
  const std::vector<Case> cases = {
      {"grown by more audio", "a/one.mp3", "one.mp3",
       [](const std::string& path) {
         const Bytes more = mpegAudio();
         const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(descriptor, 0) << path;
         ASSERT_EQ(::write(descriptor, more.data(), more.size()),
                   static_cast<ssize_t>(more.size()));
         ASSERT_EQ(::close(descriptor), 0);
       }},
      {"its audio overwritten in place, the same size", "a/two.mp3", "two.mp3",
       [](const std::string& path) {
         const std::string other(1000, 'U');
         const int descriptor = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(descriptor, 0) << path;
         const off_t audio = static_cast<off_t>(std::filesystem::file_size(path)) - 1200;
         ASSERT_EQ(::pwrite(descriptor, other.data(), other.size(), audio),
                   static_cast<ssize_t>(other.size()));
         ASSERT_EQ(::close(descriptor), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string path = volumePath(std::string("/artist=Alpha/") + c.name);
    // A player that holds the file open and has read it all.
    const int held = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(held, 0) << std::strerror(errno);
    EXPECT_EQ(readFromStart(held), readWholeFile(music(c.file)));
    ASSERT_NO_FATAL_FAILURE(c.rewrite(music(c.file)));
    const std::string now = readWholeFile(music(c.file));
    struct stat real {};
    ASSERT_EQ(::stat(music(c.file).c_str(), &real), 0);
    // The volume gives times to a tenth of a microsecond.
    const auto shown = [&](const struct stat& status) {
      return status.st_size == real.st_size && status.st_mtim.tv_sec == real.st_mtim.tv_sec &&
             status.st_mtim.tv_nsec / 100 == real.st_mtim.tv_nsec / 100;
    };
    const auto deadline = VolumeClock::now() + kChangeDeadline;
    struct stat status {};
    while ((::fstat(held, &status) != 0 || !shown(status)) && VolumeClock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(shown(status)) << "still " << status.st_size << " bytes, against " << real.st_size;
    EXPECT_TRUE(readFromStart(held) == now) << "the handle held reads the old bytes";
    ::close(held);
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_TRUE(shown(status));
    EXPECT_TRUE(readWholeFile(path) == now);
  }
}

// The music folder itself replaced, moved, re-pointed or unmounted while
// watched: the volume follows the folder now at its path, and a folder
// that is away for a while does not empty the catalogue.
class ReplacedMusicFolderTest : public WatchedVolumeTest {
 protected:
  void SetUp() override {
    WatchedVolumeTest::SetUp();
    if (std::string(GetParam().watchWith) == "fanotify" && ::geteuid() != 0) {
      GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN";
    }
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "the program said:\n" << programStderr();
    WatchedVolumeTest::TearDown();
  }

  // Polls the program's messages for `text`.
  ::testing::AssertionResult says(const std::string& text) {
    const auto deadline = VolumeClock::now() + kChangeDeadline;
    while (programStderr().find(text) == std::string::npos) {
      if (VolumeClock::now() > deadline) {
        return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << programStderr();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> keyOf(const std::string& name) {
    return queryRows("SELECT key FROM files WHERE filename='" + name + "'");
  }

  // A file written after `name` was, shows after it did.
  ::testing::AssertionResult settled(const std::string& name) {
    writeFile(music(name), trackOf(name, "Marker"));
    return shows("/artist=Marker", name);
  }
};

TEST_P(ReplacedMusicFolderTest, AFolderDeletedAndMadeAgainIsFollowedThere) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("", "one.mp3"));
  std::filesystem::remove_all(workspace_.musicFolder());
  std::filesystem::create_directory(workspace_.musicFolder());
  ASSERT_NO_FATAL_FAILURE(writeFile(music("new.mp3"), trackOf("New", "Gamma")));
  EXPECT_TRUE(shows("/artist=Gamma", "new.mp3"));
  EXPECT_TRUE(lacks("", "one.mp3"));
  // Watched anew: a file written later shows too.
  std::filesystem::create_directory(music("later"));
  ASSERT_NO_FATAL_FAILURE(writeFile(music("later/after.mp3"), trackOf("After", "Gamma")));
  EXPECT_TRUE(shows("/artist=Gamma", "after.mp3"));
}

TEST_P(ReplacedMusicFolderTest, AFolderMovedAwayIsLeftForTheOneMadeInItsPlace) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("", "one.mp3"));
  const std::string away = workspace_.root() + "/old-music";
  std::filesystem::rename(workspace_.musicFolder(), away);
  std::filesystem::create_directory(workspace_.musicFolder());
  ASSERT_NO_FATAL_FAILURE(writeFile(music("new.mp3"), trackOf("New", "Gamma")));
  EXPECT_TRUE(shows("/artist=Gamma", "new.mp3"));
  EXPECT_TRUE(listingComesTo("/artist", [](const std::set<std::string>& names) {
    return names == std::set<std::string>{"new.mp3", "title"};
  }));
  // What happens in the folder moved away is no longer the volume's.
  ASSERT_NO_FATAL_FAILURE(writeFile(away + "/a/four.mp3", trackOf("Four", "Alpha")));
  ASSERT_TRUE(settled("marker.mp3"));
  EXPECT_TRUE(lacks("", "four.mp3"));
}

TEST_P(ReplacedMusicFolderTest, ALinkPointedElsewhereBringsItsTargetsFiles) {
  const std::string first = workspace_.root() + "/first-library";
  const std::string second = workspace_.root() + "/second-library";
  std::filesystem::remove(workspace_.musicFolder());
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  std::filesystem::create_directory_symlink(first, workspace_.musicFolder());
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(writeFile(second + "/elsewhere.mp3", trackOf("Elsewhere", "Delta")));
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("", "one.mp3"));
  // Re-pointed in one step, as a switch of libraries is done.
  const std::string relinked = workspace_.musicFolder() + ".new";
  std::filesystem::create_directory_symlink(second, relinked);
  std::filesystem::rename(relinked, workspace_.musicFolder());
  EXPECT_TRUE(shows("/artist=Delta", "elsewhere.mp3"));
  EXPECT_TRUE(lacks("", "one.mp3"));
  ASSERT_NO_FATAL_FAILURE(writeFile(first + "/a/stale.mp3", trackOf("Stale", "Alpha")));
  ASSERT_NO_FATAL_FAILURE(writeFile(second + "/fresh.mp3", trackOf("Fresh", "Delta")));
  EXPECT_TRUE(shows("/artist=Delta", "fresh.mp3"));
  EXPECT_TRUE(lacks("", "stale.mp3"));
}

TEST_P(ReplacedMusicFolderTest, AFolderAwayForAWhileKeepsItsFilesAndKeys) {
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("", "one.mp3"));
  const std::vector<std::string> key = keyOf("one.mp3");
  const std::string away = workspace_.root() + "/away";
  std::filesystem::rename(workspace_.musicFolder(), away);
  ASSERT_TRUE(says(" is gone; its files stay in the catalogue until it is back"));
  // A playable volume lists only what it can play.
  if (!playable()) {
    EXPECT_TRUE(shows("/artist=Alpha", "one.mp3"));
  }
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), std::vector<std::string>{"3"});
  std::filesystem::remove(away + "/b/three.mp3");
  ASSERT_NO_FATAL_FAILURE(writeFile(away + "/a/while-away.mp3", trackOf("While away", "Alpha")));
  std::filesystem::rename(away, workspace_.musicFolder());
  ASSERT_TRUE(says(" is back; the catalogue is refreshed from it"));
  EXPECT_TRUE(shows("/artist=Alpha", "while-away.mp3"));
  EXPECT_TRUE(lacks("", "three.mp3"));
  EXPECT_EQ(keyOf("one.mp3"), key);
}

// A disk unmounted from the music folder leaves the empty folder beneath:
// the catalogue waits for the disk, and takes it back with its keys.
TEST_P(ReplacedMusicFolderTest, ADiskUnmountedAndMountedAgainKeepsTheCatalogue) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk needs root";
  const std::string disk = workspace_.musicFolder();
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmountAtEnd{disk};
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(mountWatching());
  ASSERT_TRUE(shows("", "one.mp3"));
  const std::vector<std::string> key = keyOf("one.mp3");
  ASSERT_EQ(::umount2(disk.c_str(), 0), 0) << std::strerror(errno);
  ASSERT_TRUE(says(" is gone: the disk mounted on it was unmounted"));
  if (!playable()) {
    EXPECT_TRUE(shows("/artist=Beta", "three.mp3"));
  }
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"), std::vector<std::string>{"3"});
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
  addStartingLibrary();
  ASSERT_NO_FATAL_FAILURE(writeFile(music("new.mp3"), trackOf("New", "Gamma")));
  ASSERT_TRUE(says(" is back; the catalogue is refreshed from it"));
  EXPECT_TRUE(shows("/artist=Gamma", "new.mp3"));
  EXPECT_TRUE(shows("/artist=Beta", "three.mp3"));
  EXPECT_EQ(keyOf("one.mp3"), key);
  // The disk mounted again is watched.
  ASSERT_NO_FATAL_FAILURE(writeFile(music("b/later.mp3"), trackOf("Later", "Beta")));
  EXPECT_TRUE(shows("/artist=Beta", "later.mp3"));
}

INSTANTIATE_TEST_SUITE_P(EachWatch, ReplacedMusicFolderTest,
                         ::testing::Values(WatchedMount{"Fanotify", false, "fanotify"},
                                           WatchedMount{"Inotify", false, "inotify"},
                                           WatchedMount{"PlayableInotify", true, "inotify"}),
                         [](const ::testing::TestParamInfo<WatchedMount>& mode) { return std::string(mode.param.name); });

// inotify is what a user without CAP_SYS_ADMIN gets, so it is followed
// through the kernel too, also where the tests run as root.
INSTANTIATE_TEST_SUITE_P(PlainAndPlayable, WatchedVolumeTest,
                         ::testing::Values(WatchedMount{"Plain", false, ""}, WatchedMount{"Playable", true, ""},
                                           WatchedMount{"PlainWithInotify", false, "inotify"}),
                         [](const ::testing::TestParamInfo<WatchedMount>& mode) { return std::string(mode.param.name); });

}  // namespace
}  // namespace kestro::testing
