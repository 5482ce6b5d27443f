/*
 * Checks how Windows paths and names map to host ones and back, and how the _findfirst64i32 family
 * lists folders through that mapping. The first test is pure string conversion under the
 * workspace's drives folder; the others put real files, folders and links into the music folder,
 * which the searches see as c:\test. Most searches go through findAll, which runs one from open to
 * close. The last test also calls the three functions directly, because their return values are
 * what it checks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/c_runtime.h"
#include "platform/drive_map.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

using testing::TempWorkspace;

struct Entry {
  std::string name;
  unsigned attrib;
};

// A search that cannot start gives an empty list, so a missing folder and a pattern without
// matches look alike here; tests that care call _findfirst64i32 themselves.
std::vector<Entry> findAll(const std::string& wanted) {
  std::vector<Entry> entries;
  _finddata64i32_t data;
  const std::intptr_t handle = _findfirst64i32(wanted.c_str(), &data);
  if (handle == -1) return entries;
  do {
    // Copied at once, since the next step of the search refills the same data.
    entries.push_back({data.name, data.attrib});
  } while (_findnext64i32(handle, &data) == 0);
  EXPECT_EQ(_findclose(handle), 0);
  return entries;
}

TEST(DriveMapTest, MapsDriveLettersToFolders) {
  TempWorkspace workspace;
  const std::string drives = workspace.root() + "/drives";
  EXPECT_EQ(hostPathOf("c:\\test\\"), drives + "/c:/test/");
  EXPECT_EQ(hostPathOf("C:\\test\\a b.mp3"), drives + "/c:/test/a b.mp3");
  // A bare drive gains the slash of its root, while a path without a drive letter, or with a digit
  // for one, maps to nothing.
  EXPECT_EQ(hostPathOf("c:"), drives + "/c:/");
  EXPECT_EQ(hostPathOf("test\\a.mp3"), std::nullopt);
  EXPECT_EQ(hostPathOf("1:\\a"), std::nullopt);
  // A backslash of a host name stands as U+F05C in a Windows name.
  const std::string u = "\xEF\x81\x9C";
  EXPECT_EQ(hostPathOf("c:\\back" + u + "slash\\" + u + ".mp3"), drives + "/c:/back\\slash/\\.mp3");
  EXPECT_EQ(windowsNameOf("a\\b\\"), "a" + u + "b" + u);
  EXPECT_EQ(hostNameOf("a" + u + "b"), "a\\b");
  // A byte that is not part of a UTF-8 character stands as U+F000 plus the
  // byte, so every host name is UTF-8 in a Windows name and leads back to
  // its very bytes.
  struct Name {
    std::string host, windows;
  };
  // For example, the lone byte FF becomes U+F0FF, which is EF 83 BF in UTF-8. Cut, surrogate and
  // overlong sequences are not valid UTF-8, so each of their bytes is replaced separately. One
  // literal is split before its "b" because a hex escape would otherwise take that letter as a
  // further digit.
  const Name names[] = {
      {"\xFF\xFE.mp3", "\xEF\x83\xBF\xEF\x83\xBE.mp3"},
      {"caf\xE9", "caf\xEF\x83\xA9"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
      {"cut \xE2\x82", "cut \xEF\x83\xA2\xEF\x82\x82"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\x83\xAD\xEF\x82\xA0\xEF\x82\x80"},
      {"overlong \xC0\xAF", "overlong \xEF\x83\x80\xEF\x82\xAF"},
      {"a\\\x80", "a" + u + "\xEF\x82\x80"},
      // A stand-in in a host name stands byte by byte, not for itself.
      {"a" + u + "b", "a\xEF\x83\xAF\xEF\x82\x81\xEF\x82\x9C" "b"},
      {"caf\xEF\x83\xA9", "caf\xEF\x83\xAF\xEF\x82\x83\xEF\x82\xA9"},
      // Private-use characters that stand for nothing are themselves.
      {"\xEF\x81\x81 \xEF\x84\x80", "\xEF\x81\x81 \xEF\x84\x80"},
  };
  for (const Name& name : names) {
    EXPECT_EQ(windowsNameOf(name.host), name.windows) << name.host;
    EXPECT_EQ(hostNameOf(name.windows), name.host) << name.host;
  }
  // Host names that differ stay different: each pair once became one name.
  const std::pair<std::string, std::string> pairs[] = {
      {"a\\b.mp3", "a" + u + "b.mp3"},
      {"caf\xE9.mp3", "caf\xEF\x83\xA9.mp3"},
      {"\xFF", "\xEF\x83\xBF"},
      {"x" + u, "x\\"},
  };
  for (const auto& [one, other] : pairs) {
    // Differing Windows names alone would not show that each leads back to its own file, hence the
    // round trips below.
    EXPECT_NE(windowsNameOf(one), windowsNameOf(other)) << one;
    EXPECT_EQ(hostNameOf(windowsNameOf(one)), one);
    EXPECT_EQ(hostNameOf(windowsNameOf(other)), other);
  }
  EXPECT_EQ(hostPathOf("c:\\\xEF\x83\xBF.mp3"), drives + "/c:/\xFF.mp3");
  // Unlike hostPathOf("c:"), the drive's folder comes without a trailing slash.
  EXPECT_EQ(driveFolder(u'M'), drives + "/m:");
  EXPECT_EQ(driveFolder(u'!'), std::nullopt);
}

TEST(FindFilesTest, ReturnsDotsFirstThenNamesInByteOrder) {
  TempWorkspace workspace;
  for (const char* name : {"b.mp3", "B.mp3", "a.mp3", ".hidden", "!bang"}) {
    workspace.addMusicFile(name, {1});
  }
  std::filesystem::create_directories(workspace.musicFolder() + "/sub");
  const auto entries = findAll("c:\\test\\*");
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  // Plain byte order would put "!bang" (0x21) before "." (0x2E), so the two dot entries must be
  // placed ahead of the sorted names. Upper case sorts before lower case, and the folder "sub"
  // gets no precedence over files.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "!bang", ".hidden", "B.mp3", "a.mp3",
                                             "b.mp3", "sub"}));
  for (const Entry& entry : entries) {
    const bool isFolder = entry.name == "." || entry.name == ".." || entry.name == "sub";
    EXPECT_EQ((entry.attrib & kAttribSubdir) != 0, isFolder) << entry.name;
    // A leading dot hides a name, except for "." and ".." themselves.
    EXPECT_EQ((entry.attrib & kAttribHidden) != 0, entry.name == ".hidden") << entry.name;
  }
}

TEST(FindFilesTest, FollowsLinksToFoldersAndKeepsDanglingLinksAsFiles) {
  TempWorkspace workspace;
  std::filesystem::create_directories(workspace.root() + "/elsewhere");
  std::filesystem::create_directory_symlink(workspace.root() + "/elsewhere",
                                            workspace.musicFolder() + "/linked");
  // The target is never created, so there is nothing to follow and the link is listed as a plain
  // file.
  std::filesystem::create_symlink(workspace.root() + "/gone", workspace.musicFolder() + "/dangling");
  const auto entries = findAll("c:\\test\\*");
  // The two dot entries plus the two links; this must hold before entries are read by index.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].name, "dangling");
  EXPECT_EQ(entries[2].attrib & kAttribSubdir, 0u);
  EXPECT_EQ(entries[3].name, "linked");
  EXPECT_NE(entries[3].attrib & kAttribSubdir, 0u);
}

TEST(FindFilesTest, FailsForMissingFoldersAndRefusesStaleHandles) {
  TempWorkspace workspace;
  _finddata64i32_t data;
  EXPECT_EQ(_findfirst64i32("c:\\nowhere\\*", &data), -1);
  EXPECT_EQ(_findfirst64i32("nodrive\\*", &data), -1);
  workspace.addMusicFile("a.mp3", {1});
  EXPECT_EQ(findAll("c:\\test\\*.txt").size(), 0u);
  EXPECT_EQ(findAll("c:\\test\\*.mp3").size(), 1u);
  const std::intptr_t handle = _findfirst64i32("c:\\test\\*", &data);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(_findclose(handle), 0);
  // A closed handle is refused by both the next step and a second close.
  EXPECT_EQ(_findnext64i32(handle, &data), -1);
  EXPECT_EQ(_findclose(handle), -1);
}

}  // namespace
}  // namespace kestro
