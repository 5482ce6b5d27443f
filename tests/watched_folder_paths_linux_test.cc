// The table of watched folders keeps each path once and points the kernel's
// names into it; forgetting one of a folder's several paths must leave the
// others reachable, and only the last one drops the kernel's watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/watched_folder_paths.h"

namespace kestro {
namespace {

std::vector<std::string> pathsOf(const WatchedFolderPaths<int>& table, int name) {
  std::vector<std::string> paths;
  table.forEachPath(name, [&](const std::string& path) { paths.push_back(path); });
  // In no order of their own.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(WatchedFolderPathsTest, AFolderReachedByManyPathsKeepsItsWatchUntilTheLastGoes) {
  WatchedFolderPaths<int> table;
  std::vector<int> dropped;
  const auto drop = [&](int name) { dropped.push_back(name); };
  table.add("c:\\m\\a\\", 1, drop);
  table.add("c:\\m\\link to a\\", 1, drop);
  table.add("c:\\m\\z\\link to a\\", 1, drop);
  table.add("c:\\m\\b\\", 2, drop);
  table.add("c:\\m\\b\\c\\", 3, drop);

  // The first path added goes: another takes its place.
  table.forget("c:\\m\\a\\", drop);
  EXPECT_EQ(pathsOf(table, 1), (std::vector<std::string>{"c:\\m\\link to a\\", "c:\\m\\z\\link to a\\"}));
  EXPECT_FALSE(table.has("c:\\m\\a\\"));
  EXPECT_TRUE(dropped.empty());

  // A later path goes from among the others.
  table.forget("c:\\m\\z\\link to a\\", drop);
  EXPECT_EQ(pathsOf(table, 1), (std::vector<std::string>{"c:\\m\\link to a\\"}));
  table.forget("c:\\m\\link to a\\", drop);
  EXPECT_FALSE(table.knows(1));
  EXPECT_EQ(dropped, (std::vector<int>{1}));

  // Everything below a folder, and nothing beside it that begins alike.
  table.add("c:\\m\\b c\\", 4, drop);
  table.forgetBelow("c:\\m\\b\\", drop);
  EXPECT_EQ(dropped, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(table.has("c:\\m\\b c\\"));

  // Added again under another name: the old one has no path left.
  table.add("c:\\m\\b c\\", 5, drop);
  EXPECT_EQ(dropped, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(pathsOf(table, 5), (std::vector<std::string>{"c:\\m\\b c\\"}));
  // Added again under the same name: nothing is dropped.
  table.add("c:\\m\\b c\\", 5, drop);
  EXPECT_EQ(dropped.size(), 4u);

  // The kernel dropped a watch: all its paths go, no watch to remove.
  table.add("c:\\m\\d\\", 6, drop);
  table.add("c:\\m\\e\\", 6, drop);
  table.dropped(6);
  EXPECT_FALSE(table.has("c:\\m\\d\\"));
  EXPECT_FALSE(table.has("c:\\m\\e\\"));
  EXPECT_FALSE(table.knows(6));
}

}  // namespace
}  // namespace kestro
