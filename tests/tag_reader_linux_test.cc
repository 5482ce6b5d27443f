// What the tag reader does with entries that are not regular files, where
// Linux has them: FIFOs, folders, and the error text of a missing file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "catalogue/tag_reader.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

bool hasNoTags(const FileTags& tags) {
  return !tags.title && !tags.album && !tags.artist && tags.genre == FileTags().genre;
}

TEST(TagReaderTest, NeverOpensWhatIsNotARegularFile) {
  testing::TempWorkspace workspace;
  const std::string fifo = workspace.musicFolder() + "/pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_directories(workspace.musicFolder() + "/folder.mp3");
  std::string problem;
  EXPECT_TRUE(hasNoTags(readFileTags("c:\\test\\pipe.mp3", &problem)));
  EXPECT_EQ(problem, "not a regular file");
  EXPECT_TRUE(hasNoTags(readFileTags("c:\\test\\folder.mp3", &problem)));
  EXPECT_TRUE(hasNoTags(readFileTags("c:\\test\\missing.mp3", &problem)));
  EXPECT_EQ(problem, "No such file or directory");
}

}  // namespace
}  // namespace kestro
