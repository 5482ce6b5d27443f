// What the tag reader does with entries that are not regular files, where
// Linux has them: FIFOs, devices, folders, links, and the error text of a
// missing file.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <vector>

#include "platform/read_only_file.h"
#include "tags/tag_reader.h"
#include "tests/open_watch_linux.h"
#include "tests/test_support.h"
#include "tests/test_support_linux.h"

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
class FolderOpenWatch {
 public:
  explicit FolderOpenWatch(const std::string& folder)
      : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (descriptor_ >= 0) ::inotify_add_watch(descriptor_, folder.c_str(), IN_OPEN);
  }
  ~FolderOpenWatch() {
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
// can act on it, so a reader or a playable volume must not even open them,
// nor a folder; a link to a regular file is still read.
TEST(TagReaderTest, OpensOnlyWhatLeadsToARegularFile) {
  const std::string unknowable = testing::whyOpensCannotBeToldFromLooks();
  if (!unknowable.empty()) GTEST_SKIP() << unknowable;
  testing::TempWorkspace workspace;
  const std::string music = workspace.musicFolder() + "/";
  workspace.addMusicFile("song.mp3", testing::taggedFile("Song", "Foo"));
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    const char* problem;  // empty: the file is opened and read
  };
  const Case cases[] = {
      {"pipe.mp3", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; },
       "not a regular file"},
      // The same device as /dev/null; only root may make one.
      {"devnull.mp3",
       [](const std::string& path) {
         return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       "not a regular file"},
      {"folder.mp3", [](const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; },
       "not a regular file"},
      {"link to pipe.mp3",
       [&](const std::string& path) {
         return ::symlink((music + "pipe.mp3").c_str(), path.c_str()) == 0;
       },
       "not a regular file"},
      {"dangling link.mp3",
       [&](const std::string& path) {
         return ::symlink((music + "gone.mp3").c_str(), path.c_str()) == 0;
       },
       "No such file or directory"},
      {"link to song.mp3",
       [&](const std::string& path) {
         return ::symlink((music + "song.mp3").c_str(), path.c_str()) == 0;
       },
       ""},
  };
  for (const Case& c : cases) {
    if (!c.make(music + c.name)) {
      std::cout << "skipped " << c.name << ": " << std::strerror(errno) << "\n";
      continue;
    }
    const bool regular = *c.problem == '\0';
    const std::string windowsPath = std::string("c:\\test\\") + c.name;
    FolderOpenWatch watch(music);
    ASSERT_TRUE(watch.watching());
    std::string problem;
    const FileTags tags = readFileTags(windowsPath, &problem);
    const ReadOnlyFile file(windowsPath);
    EXPECT_EQ(file.isOpen(), regular) << c.name;
    // A link is reported as the name it leads to when that is in the folder.
    const std::set<std::string> opened = watch.opened();
    if (regular) {
      EXPECT_EQ(tags.title, std::optional<std::string>("Song")) << c.name << ": " << problem;
      EXPECT_EQ(opened, std::set<std::string>{"song.mp3"}) << c.name;
      EXPECT_EQ(file.size(), static_cast<long long>(testing::taggedFile("Song", "Foo").size()))
          << c.name;
    } else {
      EXPECT_TRUE(hasNoTags(tags)) << c.name;
      EXPECT_EQ(problem, c.problem) << c.name;
      EXPECT_EQ(file.error(), c.problem) << c.name;
      EXPECT_EQ(opened, std::set<std::string>{}) << c.name;
    }
  }
}

// Without /proc a checked file could only be opened by its name again, and
// the name may lead elsewhere by then: nothing is opened, and the error
// says what is missing.
TEST(TagReaderTest, WithoutProcNothingIsOpened) {
  const std::string unknowable = testing::whyOpensCannotBeToldFromLooks();
  if (!unknowable.empty()) GTEST_SKIP() << unknowable;
  testing::TempWorkspace workspace;
  workspace.addMusicFile("song.mp3", testing::taggedFile("Song", "Foo"));
  testing::OpenWatch watch;
  ASSERT_TRUE(watch.watch(workspace.musicFolder() + "/song.mp3", "song.mp3"));
  const std::string outcome = testing::inChildProcess([] {
    // A mount namespace of the child's own, so that /proc goes for it alone.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0) {
      return std::string("skip: cannot take /proc away: ") + std::strerror(errno);
    }
    std::string problem;
    const FileTags tags = readFileTags("c:\\test\\song.mp3", &problem);
    const ReadOnlyFile file("c:\\test\\song.mp3");
    return (file.isOpen() ? std::string("opened") : file.error()) + "\n" + problem +
           (hasNoTags(tags) ? "" : "\nread tags");
  });
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome.substr(6);
  const std::string refusal = "cannot open it through /proc/self/fd, which needs /proc mounted";
  EXPECT_EQ(outcome, refusal + "\n" + refusal);
  EXPECT_EQ(watch.opened(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestro
