#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "catalogue/database_wrapper.h"
#include "catalogue/recorded_tags.h"
#include "testing/container_writer.h"
#include "testing/hostile_files.h"
#include "tests/special_files.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::queryRows;
using testing::TempWorkspace;

TEST(HostileInputTest, RebuildCataloguesEverythingAndKeepsTheGoodTags) {
  TempWorkspace workspace;
  std::size_t regularFiles = 0;
  for (const auto& files : {testing::smallHostileFiles(), testing::largeHostileFiles()}) {
    for (const auto& file : files) {
      workspace.addMusicFile("hostile/" + file.name, file.bytes);
      ++regularFiles;
    }
  }
  const std::string hostile = workspace.musicFolder() + "/hostile/";
  // What only the platform can make: a FIFO and an unreadable file on Linux.
  const testing::SpecialFiles special(hostile);
  std::filesystem::create_directories(hostile + "folder.mp3");
  {
    // 1 GiB with no tag, and 1 GiB that starts with a tag claiming 256 MiB;
    // both sparse where the file system allows, so they cost no disk.
    workspace.addMusicFile("hostile/sparse.mp3", {});
    std::filesystem::resize_file(hostile + "sparse.mp3", std::uintmax_t{1} << 30);
    workspace.addMusicFile("hostile/sparse tagged.mp3", {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F});
    std::filesystem::resize_file(hostile + "sparse tagged.mp3", std::uintmax_t{1} << 30);
  }
  workspace.addMusicFile("good/a.mp3", testing::Id3v2Writer(4)
                                           .text("TIT2", "Good A", testing::TextEncoding::kUtf8)
                                           .text("TPE1", "Foo")
                                           .text("TCON", "Jazz")
                                           .bytes());
  testing::Id3v1Fields old;
  old.title = "Good B";
  old.artist = "Bar";
  old.genre = 0;
  workspace.addMusicFile("good/b.mp3", testing::concat({testing::mpegAudio(), testing::id3v1(old)}));
  // A frame of size 0 first must not hide the frames after it.
  workspace.addMusicFile("good/c.mp3",
                         testing::Id3v2Writer(3).raw("TXXX", {}).text("TIT2", "Good C").bytes());

  setTagReadingLimits({std::size_t{1} << 30, 3000});
  const auto start = std::chrono::steady_clock::now();
  std::string failure;
  const std::string trace = testing::captureStandardError([&] {
    DatabaseWrapper wrapper;
    failure = wrapper.failure();
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  setTagReadingLimits({});
  ASSERT_EQ(failure, "");
  std::cout << "rebuild over the hostile corpus took " << seconds << " s\n";
  for (std::size_t line = trace.find("kestro:"); line != std::string::npos;
       line = trace.find("kestro:", line + 1)) {
    std::cout << trace.substr(line, trace.find('\n', line) - line) << "\n";
  }

  // Every entry that is not a folder: the regular files, the special ones,
  // the two sparse ones and the three good files.
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"),
            std::vector<std::string>{std::to_string(regularFiles + special.count() + 5)});
  EXPECT_EQ(queryRows("SELECT f.filename, t.value FROM tag_title t JOIN files f ON f.key=t.fileId "
                      "WHERE f.path LIKE '%good%' ORDER BY f.key"),
            (std::vector<std::string>{"a.mp3|Good A", "b.mp3|Good B", "c.mp3|Good C"}));
  EXPECT_EQ(queryRows("SELECT f.filename, t.value FROM tag_genre t JOIN files f ON f.key=t.fileId "
                      "WHERE f.path LIKE '%good%' ORDER BY f.key"),
            (std::vector<std::string>{"a.mp3|Jazz", "b.mp3|Blues"}));
  EXPECT_EQ(queryRows("SELECT count(*) FROM files f JOIN tag_title t ON f.key=t.fileId "
                      "WHERE f.filename IN ('pipe.mp3', 'sparse.mp3', 'folder.mp3')"),
            std::vector<std::string>{"0"});
}

// The same, reading every format: the malformed files of those formats are
// catalogued, and the good tags beside them read.
TEST(HostileInputTest, ReadingEveryFormatSurvivesTheirMalformedFiles) {
  TempWorkspace workspace;
  const auto files = testing::otherFormatHostileFiles();
  for (const auto& file : files) workspace.addMusicFile("hostile/" + file.name, file.bytes);
  for (const auto& file : testing::smallHostileFiles()) workspace.addMusicFile("hostile/" + file.name, file.bytes);
  workspace.addMusicFile("good/a.flac", testing::flacFile(testing::vorbisComment({"TITLE=Good A"})));
  workspace.addMusicFile("good/b.m4a", testing::mp4File({testing::mp4Text("\xA9nam", {"Good B"})}));
  workspace.addMusicFile("good/c.opus", testing::oggFile(testing::OggCodec::kOpus,
                                                         testing::vorbisComment({"TITLE=Good C"})));

  // A limit far past any reading's time on a loaded machine (or under an
  // emulator): only a reader that dies or never ends reaches it.
  setTagReadingLimits({std::size_t{1} << 30, 60000});
  setTagFormats(TagFormats::kAll);
  std::string failure;
  const std::string trace = testing::captureStandardError([&] {
    DatabaseWrapper wrapper;
    failure = wrapper.failure();
  });
  setTagFormats(TagFormats::kId3);
  setTagReadingLimits({});
  ASSERT_EQ(failure, "");
  // No reader died or ran out of time on any of them.
  EXPECT_EQ(trace.find("kestro: no tags read"), std::string::npos) << trace;
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"),
            std::vector<std::string>{std::to_string(files.size() + testing::smallHostileFiles().size() + 3)});
  EXPECT_EQ(queryRows("SELECT f.filename, t.value FROM tag_title t JOIN files f ON f.key=t.fileId "
                      "WHERE f.path LIKE '%good%' ORDER BY f.key"),
            (std::vector<std::string>{"a.flac|Good A", "b.m4a|Good B", "c.opus|Good C"}));
}

// The same, asking for every tag there is and one of the user's own, each
// value, genres as written: the malformed files are catalogued, and beside
// them a value of 10 MB and a tag of 100,000 values are recorded whole.
TEST(HostileInputTest, ReadingEveryTagSurvivesTheMalformedFiles) {
  TempWorkspace workspace;
  const auto files = testing::otherFormatHostileFiles();
  for (const auto& file : files) workspace.addMusicFile("hostile/" + file.name, file.bytes);
  for (const auto& file : testing::smallHostileFiles())
    workspace.addMusicFile("hostile/" + file.name, file.bytes);
  const std::string huge(std::size_t{10} << 20, 'h');
  workspace.addMusicFile("good/huge.mp3",
                         testing::Id3v2Writer(3).userText("Category", {huge}).bytes());
  std::vector<std::string> fields = {"DATE=0000000000", "CATEGORY=\x01\t"};
  for (int i = 0; i < 100000; ++i) fields.push_back("ARTIST=Artist " + std::to_string(i));
  workspace.addMusicFile("good/many.flac", testing::flacFile(testing::vorbisComment(fields)));

  TagReading reading;
  reading.formats = TagFormats::kAll;
  reading.tags = kFourTags;
  reading.tags.insert(reading.tags.end(), kKnownExtraTags.begin(), kKnownExtraTags.end());
  reading.tags.push_back("category");
  reading.eachValue = true;
  reading.genreAsWritten = true;
  setTagReadingLimits({std::size_t{1} << 30, 60000});
  setTagReading(reading);
  std::string failure;
  const std::string trace = testing::captureStandardError([&] {
    DatabaseWrapper wrapper;
    failure = wrapper.failure();
  });
  setTagReading(TagReading{});
  setTagReadingLimits({});
  ASSERT_EQ(failure, "");
  EXPECT_EQ(trace.find("kestro: no tags read"), std::string::npos) << trace;
  EXPECT_EQ(queryRows("SELECT count(*) FROM files"),
            std::vector<std::string>{
                std::to_string(files.size() + testing::smallHostileFiles().size() + 2)});
  EXPECT_EQ(
      queryRows("SELECT f.filename, length(t.value), substr(t.value, 1, 3) FROM tag_category t "
                "JOIN files f ON f.key=t.fileId WHERE f.path LIKE '%good%' ORDER BY f.key"),
      (std::vector<std::string>{"huge.mp3|10485760|hhh", "many.flac|2|\x01\t"}));
  EXPECT_EQ(
      queryRows("SELECT count(DISTINCT t.value) FROM tag_artist t JOIN files f ON f.key=t.fileId "
                "WHERE f.filename='many.flac'"),
      std::vector<std::string>{"100000"});
  EXPECT_EQ(queryRows("SELECT t.value FROM tag_year t JOIN files f ON f.key=t.fileId WHERE "
                      "f.filename='many.flac'"),
            std::vector<std::string>{"0000"});
}

}  // namespace
}  // namespace kestro
