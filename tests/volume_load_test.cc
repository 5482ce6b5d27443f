// Load and misuse of the mounted volume: many listers at once, path bytes no
// person would type, unmounting while listings run, and a long mount that
// must not gather descriptors. The kernel may keep listings and look-ups for
// the life of a mount, so these tests vary the spelling of tag names to make
// listings reach the program instead of the kernel's cache.
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"
#include "tests/volume_fixture.h"
#include "testing/id3_writer.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kArtists = {
    "Nordlys",      "Björk Ensemble", "Les Étoiles",     "Ōkami Trio",     "The Quiet Ones",
    "Mi=Ma",        "Dj Kał",         "Northern Lights", "Rhythm & Blues", "Año Nuevo",
    "Zephyr",       "Ancient Ones",   "Kolme Veljestä",  "Sun Ra Tribute", "Müller Brothers"};
// ID3v1 genre names, so the catalogue keeps them as written.
const std::vector<std::string> kGenres = {"Blues", "Jazz", "Metal", "Pop", "Rock", "Techno"};
constexpr int kAlbums = 30;

std::string albumName(int album) { return "Album " + std::to_string(album + 1); }

// `count` files over 15 artists, 30 albums and 6 genres, some lacking one tag
// and some no tag at all, in folders of 40 so that names repeat across
// folders.
void writeLibrary(const TempWorkspace& workspace, int count) {
  const Bytes audio = mpegAudio(1);
  for (int i = 0; i < count; ++i) {
    const std::string path =
        "d" + std::to_string(i / 40) + "/track" + std::to_string(i % 40) + ".mp3";
    if (i % 50 == 49) {
      workspace.addMusicFile(path, audio);
      continue;
    }
    const int version = i % 2 == 0 ? 3 : 4;
    const TextEncoding encoding = version == 3 ? TextEncoding::kUtf16 : TextEncoding::kUtf8;
    Id3v2Writer tag(version);
    tag.text("TIT2", "Track " + std::to_string(i), encoding);
    if (i % 13 != 7) {
      tag.text("TPE1", kArtists[static_cast<std::size_t>(i) % kArtists.size()], encoding);
    }
    if (i % 7 != 3) tag.text("TALB", albumName((i / 10) % kAlbums), encoding);
    if (i % 11 != 5) tag.text("TCON", kGenres[static_cast<std::size_t>(i) % kGenres.size()]);
    workspace.addMusicFile(path, concat({tag.bytes(), audio}));
  }
}

// Queries over that library: every artist, album and genre, combinations of
// two and three tags, and some that match nothing.
std::vector<std::string> libraryPaths() {
  std::vector<std::string> paths = {"", "/artist", "/album", "/genre", "/title"};
  for (const auto& artist : kArtists) {
    paths.push_back("/artist=" + artist);
    paths.push_back("/artist=" + artist + "/genre");
  }
  for (int album = 0; album < kAlbums; ++album) {
    paths.push_back("/album=" + albumName(album));
    paths.push_back("/artist=" + kArtists[static_cast<std::size_t>(album) % kArtists.size()] +
                    "/album=" + albumName(album));
  }
  for (const auto& genre : kGenres) {
    paths.push_back("/genre=" + genre + "/title");
    paths.push_back("/genre=" + genre + "/artist/album");
    for (const auto& artist : kArtists) paths.push_back("/genre=" + genre + "/artist=" + artist);
  }
  for (std::size_t artist = 0; artist < kArtists.size(); ++artist) {
    paths.push_back("/album=" + albumName(static_cast<int>(artist) * 2) +
                    "/artist=" + kArtists[artist] + "/title");
  }
  for (int track : {0, 7, 49, 150, 299}) paths.push_back("/title=Track " + std::to_string(track));
  for (const std::string path : {"/artist=Nobody", "/nosuchtag", "/genre=Rock/artist=Nobody",
                                 "/title=Track 1/nosuchtag", "/album=Album 99"}) {
    paths.push_back(path);
  }
  return paths;
}

struct Respelled {
  std::string path;
  // The tag names, in lower case, whose spelling in the path changed.
  std::vector<std::string> names;
};

// How many letters of tag names `path` has, so how many spellings.
int tagNameLetters(const std::string& path) {
  int letters = 0;
  bool inName = false;
  for (char c : path) {
    if (c == '/') inName = true;
    else if (c == '=') inName = false;
    else if (inName && std::isalpha(static_cast<unsigned char>(c)) != 0) ++letters;
  }
  return letters;
}

// Upper-cases the tag-name letters of `path` whose bit is set in `mask`,
// counting letters from the start; values are left as they are.
Respelled respell(const std::string& path, std::uint64_t mask) {
  Respelled result;
  std::size_t letter = 0;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t end = std::min(path.find('/', start + 1), path.size());
    std::string segment = path.substr(start, end - start);
    const std::size_t nameEnd = std::min(segment.find('='), segment.size());
    bool changed = false;
    for (std::size_t i = 1; i < nameEnd; ++i) {
      if (std::isalpha(static_cast<unsigned char>(segment[i])) == 0) continue;
      if (letter < 64 && ((mask >> letter) & 1u) != 0) {
        segment[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(segment[i])));
        changed = true;
      }
      ++letter;
    }
    if (changed) result.names.push_back(path.substr(start + 1, nameEnd - 1));
    result.path += segment;
    start = end;
  }
  return result;
}

// What a listing of the respelled path shows, given the listing of the
// original: a tag name matches whatever its case, but only its exact spelling
// is left out of the folders, so a respelled name comes back as a folder
// whenever the listing has files (which all carry that tag).
Listing expectedAfterRespelling(const Listing& original, const std::vector<std::string>& names) {
  const auto isFile = [](const Entry& entry) { return entry.type != DT_DIR; };
  if (original.error != 0 || names.empty() ||
      std::none_of(original.entries.begin(), original.entries.end(), isFile)) {
    return original;
  }
  Listing expected;
  std::set<std::string> folders(names.begin(), names.end());
  for (const auto& entry : original.entries) {
    if (isFile(entry)) {
      expected.entries.push_back(entry);
    } else {
      folders.insert(entry.name);
    }
  }
  for (const auto& name : folders) expected.entries.push_back(folder(name));
  return expected;
}

// A path fit for a failure message: control and non-ASCII bytes escaped,
// very long paths shortened.
std::string printable(const std::string& path) {
  std::string text;
  const std::size_t shown = path.size() > 120 ? 60 : path.size();
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    } else {
      text += static_cast<char>(byte);
    }
  }
  if (shown < path.size()) text += "... (" + std::to_string(path.size()) + " bytes)";
  return "\"" + text + "\"";
}

std::string lastPart(const std::string& text, std::size_t length = 3000) {
  return text.size() <= length ? text : "..." + text.substr(text.size() - length);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

bool isRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name, which is in parentheses.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The program's open descriptors: those on the catalogue, each a kept
// connection, and all the others.
struct Descriptors {
  std::size_t catalogue = 0;
  std::size_t others = 0;
};

Descriptors openDescriptors(pid_t pid) {
  std::error_code error;
  Descriptors count;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
    ++(endsWith(target, "/files.db") ? count.catalogue : count.others);
  }
  return count;
}

std::chrono::duration<double> loadDuration() {
  if (const char* text = std::getenv("KESTRO_LOAD_SECONDS")) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end != text && seconds > 0) return std::chrono::duration<double>(seconds);
  }
  return 30s;
}

class VolumeLoadFixture : public VolumeFixture {
 protected:
  // The program ended by itself after an unmount, with nothing left mounted,
  // its last trace lines written, and no sanitizer report.
  void expectCleanEnd(const ExitStatus& program) {
    const std::string trace = programStderr();
    EXPECT_TRUE(program.exitedWith(0)) << program.describe() << "; stderr ends:\n"
                                       << lastPart(trace);
    EXPECT_FALSE(isMountPoint(mountPoint()));
    EXPECT_NE(trace.find("\nUnmount\n"), std::string::npos) << lastPart(trace);
    EXPECT_TRUE(endsWith(trace, kDestructorLines)) << lastPart(trace);
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
      EXPECT_EQ(trace.find(report), std::string::npos) << report << "; stderr ends:\n"
                                                       << lastPart(trace);
    }
  }

  void unmountAndExpectCleanEnd() {
    const std::string log = workspace_.root() + "/fusermount.txt";
    const ExitStatus unmount = unmountVolume(mountPoint(), log);
    EXPECT_TRUE(unmount.exitedWith(0)) << "fusermount3 -u: " << unmount.describe() << "\n"
                                       << readWholeFile(log);
    expectCleanEnd(waitForProgram());
  }
};

class VolumeLoadTest : public VolumeLoadFixture, public ::testing::WithParamInterface<int> {};

TEST_P(VolumeLoadTest, ListingsUnderLoadMatchListingsMadeAlone) {
  const int threadCount = GetParam();
  constexpr int kFiles = 300;
  writeLibrary(workspace_, kFiles);
  const auto duration = loadDuration();
  setHangGuard(std::chrono::duration_cast<VolumeClock::duration>(duration) + 60s);
  ASSERT_NO_FATAL_FAILURE(mount({"c:\\music", "m", std::to_string(threadCount)}));

  const std::vector<std::string> paths = libraryPaths();
  std::vector<Listing> alone;
  for (const auto& path : paths) {
    alone.push_back(listFolder(volumePath(path)));
    ASSERT_EQ(alone.back().error, 0) << printable(path) << ": " << describe(alone.back());
  }
  // Every file is catalogued, tagged or not, and the four tag names follow.
  ASSERT_EQ(alone[0].entries.size(), static_cast<std::size_t>(kFiles + 4)) << describe(alone[0]);

  constexpr int kListers = 8;
  std::atomic<long> listings{0};
  std::atomic<long> mismatches{0};
  std::mutex reportMutex;
  std::vector<std::string> firstMismatches;
  const auto start = VolumeClock::now();
  const auto end = start + std::chrono::duration_cast<VolumeClock::duration>(duration);
  std::vector<std::thread> listers;
  for (int lister = 0; lister < kListers; ++lister) {
    listers.emplace_back([&, lister] {
      std::mt19937_64 random(static_cast<std::uint64_t>(lister) + 1);
      std::uniform_int_distribution<std::size_t> pick(0, paths.size() - 1);
      while (VolumeClock::now() < end) {
        const std::size_t which = pick(random);
        // A quarter of the listings ask for the path as first listed (which
        // the kernel may answer from its cache), the rest for a new spelling
        // of it, which only the program can answer.
        const std::uint64_t mask = random() % 4 == 0 ? 0 : random();
        const Respelled asked = respell(paths[which], mask);
        const Listing expected = expectedAfterRespelling(alone[which], asked.names);
        const Listing actual = listFolder(volumePath(asked.path));
        ++listings;
        if (actual == expected) continue;
        ++mismatches;
        std::lock_guard<std::mutex> lock(reportMutex);
        if (firstMismatches.size() < 5) {
          firstMismatches.push_back(printable(asked.path) + ": got " + describe(actual) +
                                    ", want " + describe(expected));
        }
      }
    });
  }
  for (auto& lister : listers) lister.join();
  const double seconds = std::chrono::duration<double>(VolumeClock::now() - start).count();

  std::string shown;
  for (const auto& mismatch : firstMismatches) shown += "\n  " + mismatch;
  EXPECT_EQ(mismatches.load(), 0) << "of " << listings.load() << " listings; first:" << shown;
  EXPECT_GT(listings.load(), 0);
  EXPECT_TRUE(isRunning(child()));
  ASSERT_NO_FATAL_FAILURE(unmountAndExpectCleanEnd());
  std::cout << "[ figures  ] ThreadCount " << threadCount << ": " << listings.load()
            << " listings in " << seconds << " s by " << kListers << " threads ("
            << static_cast<double>(listings.load()) / seconds << " a second); "
            << occurrences(programStderr(), "->  KestroFindFiles(")
            << " listings reached the program\n";
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, VolumeLoadTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& instance) {
                           return "ThreadCount" + std::to_string(instance.param);
                         });

class VolumeMisuseTest : public VolumeLoadFixture {};

TEST_F(VolumeMisuseTest, HostilePathsAreAnsweredExactlyOrRefusedCleanly) {
  // Each file has an artist and a title only, so a listing that finds one
  // shows it and the folder "title".
  const std::string longTitle(249, 'L');  // "title=" and it make 255 bytes
  const std::vector<std::pair<std::string, std::string>> artists = {
      {"foo.mp3", "Foo"},           {"acdc.mp3", "AC\\DC"},   {"obrien.mp3", "O'Brien"},
      {"percent.mp3", "100%"},      {"thousand.mp3", "1000"}, {"underscore.mp3", "a_b"},
      {"lookalike.mp3", "axb"},     {"long.mp3", "Long"},
      // What a decoder makes of bytes that are not UTF-8.
      {"replaced.mp3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [name, artist] : artists) {
    const std::string title = name == "long.mp3" ? longTitle : "Song of " + name;
    workspace_.addMusicFile(
        name, concat({Id3v2Writer(4)
                          .text("TPE1", artist, TextEncoding::kUtf8)
                          .text("TIT2", title, TextEncoding::kUtf8)
                          .bytes(),
                      mpegAudio(1)}));
  }
  workspace_.addMusicFile("untagged.txt", Bytes{'x'});
  ASSERT_NO_FATAL_FAILURE(mount());
  const Listing rootBefore = listFolder(volumePath(""));
  ASSERT_EQ(rootBefore.entries.size(), artists.size() + 1 + 2) << describe(rootBefore);
  const Listing titled = listFolder(volumePath("/title"));
  ASSERT_EQ(titled.entries.size(), artists.size() + 1) << describe(titled);

  const auto repeat = [](const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
  };
  const std::vector<int> kRefusals = {ENOENT, EINVAL, EILSEQ, ENAMETOOLONG, E2BIG};
  struct Case {
    std::string what;
    std::string path;
    std::vector<Entry> expected;
    // Errors that are a clean answer too; none when the path names files.
    std::vector<int> refusals;
    // Expect the listing of this path instead of `expected`.
    std::optional<std::string> sameAs;
  };
  const std::vector<Case> cases = {
      // Bytes that are not UTF-8 read as U+FFFD, one for each bad sequence.
      {"value not UTF-8", "/artist=\xff\xfe", {listedFile("replaced.mp3"), folder("title")}, {},
       {}},
      {"tag name not UTF-8", "/\xff\xfe", {}, kRefusals, {}},
      {"lone continuation byte", "/artist=\x80", {}, kRefusals, {}},
      {"overlong backslash", "/artist=Foo\xc1\x9ctitle", {}, kRefusals, {}},
      // A backslash separates segments, as on Windows, so a value holding
      // one cannot be asked for.
      {"backslash then a tag name", "/artist=Foo\\title", {}, {}, "/artist=Foo/title"},
      {"backslash in a value", "/artist=AC\\DC", {}, kRefusals, {}},
      {"quote in a value", "/artist=O'Brien", {listedFile("obrien.mp3"), folder("title")}, {}, {}},
      {"SQL in a value", "/artist=x' OR '1'='1", {}, kRefusals, {}},
      {"SQL in a value, double quotes", "/artist=x\" OR \"1\"=\"1", {}, kRefusals, {}},
      {"SQL in a tag name", "/title\"; DROP TABLE files; --", {}, kRefusals, {}},
      {"quote closing a tag name", "/artist\" --", {}, kRefusals, {}},
      {"percent as a value", "/artist=%", {}, kRefusals, {}},
      {"underscore as a value", "/artist=_", {}, kRefusals, {}},
      {"percent in a value", "/artist=100%", {listedFile("percent.mp3"), folder("title")}, {}, {}},
      {"underscore in a value", "/artist=a_b", {listedFile("underscore.mp3"), folder("title")}, {},
       {}},
      {"underscore in a tag name", "/artis_", {}, kRefusals, {}},
      {"percent as a tag name", "/%", {}, kRefusals, {}},
      {"table name as a tag name", "/tag_artist", {}, kRefusals, {}},
      {"empty tag name", "/=Foo", {}, kRefusals, {}},
      {"newline in a value", "/artist=Foo\ntitle", {}, kRefusals, {}},
      {"255-byte name", "/artist=" + std::string(248, 'a'), {}, {}, {}},
      {"255-byte name that matches", "/title=" + longTitle,
       {listedFile("long.mp3"), folder("artist")}, {}, {}},
      {"1000-byte name", "/artist=" + std::string(993, 'a'), {}, kRefusals, {}},
      {"1100-byte name", "/artist=" + std::string(1093, 'a'), {}, kRefusals, {}},
      {"same tag 400 times", repeat("/title", 400), {}, {}, "/title"},
      {"same tag 600 times", repeat("/title", 600), {}, {}, "/title"},
      {"2000 segments", repeat("/x", 2000), {}, kRefusals, {}},
      {"longer than PATH_MAX", repeat("/x", 2100), {}, {ENAMETOOLONG}, {}},
  };
  for (const auto& testCase : cases) {
    const Listing expected =
        testCase.sameAs ? listFolder(volumePath(*testCase.sameAs)) : Listing{0, testCase.expected};
    const Listing actual = listFolder(volumePath(testCase.path));
    const bool refused =
        actual.error != 0 && std::find(testCase.refusals.begin(), testCase.refusals.end(),
                                       actual.error) != testCase.refusals.end();
    EXPECT_TRUE(actual == expected || refused)
        << testCase.what << ", path " << printable(testCase.path) << ": got " << describe(actual)
        << ", want " << describe(expected)
        << (testCase.refusals.empty() ? "" : " or a clean refusal");
  }

  EXPECT_TRUE(isRunning(child()));
  const Listing rootAfter = listFolder(volumePath(""));
  EXPECT_EQ(rootAfter, rootBefore) << describe(rootAfter);
  // A path not listed before, so the program itself answers.
  const Listing fresh = listFolder(volumePath("/Artist=O'Brien"));
  EXPECT_EQ(fresh, (Listing{0, {listedFile("obrien.mp3"), folder("artist"), folder("title")}}))
      << describe(fresh);
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"),
            std::vector<std::string>{std::to_string(artists.size() + 1)});
  ASSERT_NO_FATAL_FAILURE(unmountAndExpectCleanEnd());
}

TEST_F(VolumeMisuseTest, UnmountWhileListingsRunEndsTheProgramCleanly) {
  writeLibrary(workspace_, 5000);
  struct Case {
    std::string what;
    std::function<void()> unmount;
    // KESTRO_INODE_BUDGET; a small one keeps the volume asking the kernel
    // to let go of entries while the listings run.
    std::string budget;
  };
  const auto fusermount = [this] {
    const std::string log = workspace_.root() + "/fusermount.txt";
    const ExitStatus unmount = runFusermount({"-u", "-z", mountPoint()}, log);
    EXPECT_TRUE(unmount.exitedWith(0)) << unmount.describe() << "\n" << readWholeFile(log);
  };
  const auto terminate = [this] { ::kill(child(), SIGTERM); };
  const std::vector<Case> cases = {
      {"fusermount3 -u -z", fusermount, ""},
      {"SIGTERM", terminate, ""},
      {"fusermount3 -u -z, entries being let go", fusermount, "8"},
      {"SIGTERM, entries being let go", terminate, "8"},
  };
  // Big listings, in spellings the kernel has not seen, so that the program
  // is busy with one when the unmount comes.
  const std::vector<std::string> bigListings = {"/title",       "/artist",      "/title/artist",
                                                "/genre/title", "/album/title", "/artist/genre"};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    if (!testCase.budget.empty()) ::setenv("KESTRO_INODE_BUDGET", testCase.budget.c_str(), 1);
    mount({"c:\\music", "m", "4"});
    ::unsetenv("KESTRO_INODE_BUDGET");
    ASSERT_FALSE(HasFatalFailure());
    std::atomic<bool> stop{false};
    std::atomic<long> listings{0};
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> listers;
    for (int lister = 0; lister < 4; ++lister) {
      listers.emplace_back([&] {
        while (!stop) {
          const std::uint64_t k = next++;
          const std::string path =
              k % 2 == 0 ? "" : respell(bigListings[(k / 2) % bigListings.size()], k / 2).path;
          listFolder(volumePath(path));
          ++listings;
        }
      });
    }
    const auto giveUp = VolumeClock::now() + 20s;
    while (listings < 8 && VolumeClock::now() < giveUp) std::this_thread::sleep_for(5ms);
    EXPECT_GE(listings.load(), 8) << "listings did not get going";

    testCase.unmount();
    const ExitStatus program = waitForProgram();
    stop = true;
    for (auto& lister : listers) lister.join();
    expectCleanEnd(program);
    stopProgram();
  }
}

TEST_F(VolumeMisuseTest, DescriptorsDoNotPileUpOverManyListings) {
  writeLibrary(workspace_, 300);
  ASSERT_NO_FATAL_FAILURE(mount());
  // Distinct paths, each listed once, so that each reaches the program.
  constexpr std::size_t kListings = 10000;
  const std::vector<std::string> bases = libraryPaths();
  std::vector<std::string> paths;
  for (std::uint64_t mask = 0; paths.size() < kListings; ++mask) {
    for (const auto& base : bases) {
      const int letters = tagNameLetters(base);
      if (paths.size() < kListings && (letters >= 64 || mask >> letters == 0)) {
        paths.push_back(respell(base, mask).path);
      }
    }
  }

  Descriptors afterFirstHundred;
  long failures = 0;
  std::string firstFailure;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Listing listing = listFolder(volumePath(paths[i]));
    if (listing.error != 0 && failures++ == 0) {
      firstFailure = printable(paths[i]) + ": " + describe(listing);
    }
    if (i + 1 == 100) afterFirstHundred = openDescriptors(child());
  }
  const Descriptors afterAll = openDescriptors(child());
  EXPECT_EQ(failures, 0) << "first: " << firstFailure;
  EXPECT_GT(afterFirstHundred.others, 0u);
  EXPECT_EQ(afterAll.others, afterFirstHundred.others);
  // Connections to the catalogue are kept for the next reader, as many as
  // the most readers there were at once, which another process listing the
  // volume meanwhile (an indexer) raises by a few. One a listing failed to
  // give back would add thousands here.
  constexpr std::size_t kReadersAnotherProcessAdds = 8;
  EXPECT_LE(afterAll.catalogue, afterFirstHundred.catalogue + kReadersAnotherProcessAdds)
      << afterFirstHundred.catalogue << " after 100 listings";
  ASSERT_NO_FATAL_FAILURE(unmountAndExpectCleanEnd());
  const std::size_t reached = occurrences(programStderr(), "->  KestroFindFiles(");
  EXPECT_GE(reached, kListings) << "listings were answered from the kernel's cache instead";
  std::cout << "[ figures  ] open descriptors of the program (on the catalogue): "
            << afterFirstHundred.others + afterFirstHundred.catalogue << " ("
            << afterFirstHundred.catalogue << ") after 100 listings, "
            << afterAll.others + afterAll.catalogue << " (" << afterAll.catalogue << ") after "
            << kListings << "; " << reached << " listings reached the program\n";
}

}  // namespace
}  // namespace kestro::testing
