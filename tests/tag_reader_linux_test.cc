// What the tag reader does with entries that are not regular files, where
// Linux has them: FIFOs, folders, and the error text of a missing file.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <functional>
#include <set>

#include "platform/read_only_file.h"
#include "tags/tag_reader.h"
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

// The names in `folder` that were opened since the watch began, as the
// kernel reports opens: looking at a name (stat) is not opening it.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& folder)
      : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (descriptor_ >= 0) ::inotify_add_watch(descriptor_, folder.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  bool watching() const { return descriptor_ >= 0; }
  std::set<std::string> opened() {
    std::set<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(descriptor_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) names.insert(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int descriptor_;
};

// Opening a FIFO wakes a writer waiting for a reader, and opening a device
// can act on it, so a reader or a playable volume must not even open them;
// a link to a regular file is still read.
TEST(TagReaderTest, OpensOnlyWhatLeadsToARegularFile) {
  testing::TempWorkspace workspace;
  const std::string music = workspace.musicFolder() + "/";
  workspace.addMusicFile("song.mp3", testing::taggedFile("Song", "Foo"));
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    bool regular;
  };
  const Case cases[] = {
      {"pipe.mp3", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }, false},
      // The same device as /dev/null; only root may make one.
      {"devnull.mp3",
       [](const std::string& path) {
         return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       false},
      {"link to pipe.mp3",
       [&](const std::string& path) {
         return ::symlink((music + "pipe.mp3").c_str(), path.c_str()) == 0;
       },
       false},
      {"link to song.mp3",
       [&](const std::string& path) { return ::symlink((music + "song.mp3").c_str(), path.c_str()) == 0; },
       true},
  };
  for (const Case& c : cases) {
    if (!c.make(music + c.name)) {
      std::cout << "skipped " << c.name << ": " << std::strerror(errno) << "\n";
      continue;
    }
    const std::string windowsPath = std::string("c:\\test\\") + c.name;
    OpenWatch watch(music);
    ASSERT_TRUE(watch.watching());
    std::string problem;
    const FileTags tags = readFileTags(windowsPath, &problem);
    const ReadOnlyFile file(windowsPath);
    EXPECT_EQ(file.isOpen(), c.regular) << c.name;
    // A link is reported as the name it leads to when that is in the folder.
    const std::set<std::string> opened = watch.opened();
    if (c.regular) {
      EXPECT_EQ(tags.title, std::optional<std::string>("Song")) << c.name << ": " << problem;
      EXPECT_EQ(opened, std::set<std::string>{"song.mp3"}) << c.name;
    } else {
      EXPECT_TRUE(hasNoTags(tags)) << c.name;
      EXPECT_EQ(problem, "not a regular file") << c.name;
      EXPECT_EQ(file.error(), "not a regular file") << c.name;
      EXPECT_EQ(opened, std::set<std::string>{}) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestro
