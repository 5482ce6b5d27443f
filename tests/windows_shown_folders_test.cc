// Which folders stay shown across changes, and the names kept of them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/shown_folders.h"

namespace kestro {
namespace {

ListedNames names(std::size_t count) {
  ListedNames listed;
  for (std::size_t i = 0; i < count; ++i) listed.push_back({L"n" + std::to_wstring(i), false});
  return listed;
}

std::vector<std::wstring> pathsToTell(ShownFolders& shown) {
  std::vector<std::wstring> paths;
  for (const ShownFolders::Shown& folder : shown.toTell()) paths.push_back(folder.path);
  return paths;
}

// A change is told with the names each folder had, the room left them.
void tellUnchanged(ShownFolders& shown) { shown.told(shown.toTell()); }

TEST(ShownFoldersTest, AFolderStaysShownWhileAHandleOnItIsOpen) {
  struct Case {
    const char* what;
    std::function<void(ShownFolders&)> handles;
    bool staysShown;
  };
  // The library names a path as its first opener did, and may add a
  // backslash to a folder's.
  const Case cases[] = {
      {"no handle", [](ShownFolders&) {}, false},
      {"one open", [](ShownFolders& s) { s.opened(L"\\Artist"); }, true},
      {"opened and cleaned up", [](ShownFolders& s) { s.opened(L"\\Artist"); s.cleanedUp(L"\\Artist"); },
       false},
      {"cleaned up in another letter case",
       [](ShownFolders& s) { s.opened(L"\\Artist"); s.cleanedUp(L"\\ARTIST"); }, false},
      {"opened with a trailing backslash", [](ShownFolders& s) { s.opened(L"\\artist\\"); }, true},
      {"two opens, one cleaned up",
       [](ShownFolders& s) { s.opened(L"\\Artist"); s.opened(L"\\artist"); s.cleanedUp(L"\\artist"); },
       true},
      {"a cleanup of nothing open", [](ShownFolders& s) { s.cleanedUp(L"\\Artist"); }, false},
      {"a handle on another folder", [](ShownFolders& s) { s.opened(L"\\Artist=Foo"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShownFolders shown(100);
    c.handles(shown);
    ASSERT_EQ(shown.roomToList(L"\\Artist"), std::optional<std::size_t>(100));
    shown.listed(L"\\Artist", names(2));
    // Told once, listed or not; the root always.
    EXPECT_EQ(pathsToTell(shown), (std::vector<std::wstring>{L"\\", L"\\Artist"}));
    tellUnchanged(shown);
    const std::vector<std::wstring> expected =
        c.staysShown ? std::vector<std::wstring>{L"\\", L"\\Artist"} : std::vector<std::wstring>{L"\\"};
    EXPECT_EQ(pathsToTell(shown), expected);
    // A folder shown already keeps the names it was last told of.
    EXPECT_EQ(shown.roomToList(L"\\artist").has_value(), !c.staysShown);
  }
}

TEST(ShownFoldersTest, NamesAreKeptUpToTheBudgetOfAllFolders) {
  ShownFolders shown(5);
  shown.opened(L"\\a");
  shown.listed(L"\\a", names(3));
  EXPECT_EQ(shown.roomToList(L"\\b"), std::optional<std::size_t>(2));
  // Past the room left: remembered without names, told only that it changed.
  shown.listed(L"\\b", names(3));
  shown.listed(L"\\c", names(2));
  for (const ShownFolders::Shown& folder : shown.toTell()) {
    SCOPED_TRACE(std::string(folder.path.begin(), folder.path.end()));
    if (folder.path == L"\\a") {
      ASSERT_TRUE(folder.names);
      EXPECT_EQ(folder.names->size(), 3u);
      EXPECT_EQ(folder.room, 3u);
    } else if (folder.path == L"\\b") {
      EXPECT_FALSE(folder.names);
    } else if (folder.path == L"\\c") {
      ASSERT_TRUE(folder.names);
      EXPECT_EQ(folder.room, 2u);
    }
  }
  // Forgotten, \b and \c give back their room; \a, growing past what is
  // left it, is kept without names.
  std::vector<ShownFolders::Shown> told = shown.toTell();
  for (ShownFolders::Shown& folder : told) {
    if (folder.path == L"\\a") folder.names = names(6);
  }
  shown.told(told);
  EXPECT_EQ(shown.roomToList(L"\\d"), std::optional<std::size_t>(5));
  EXPECT_EQ(pathsToTell(shown), (std::vector<std::wstring>{L"\\", L"\\a"}));
  EXPECT_FALSE(shown.toTell()[1].names);
}

}  // namespace
}  // namespace kestro
