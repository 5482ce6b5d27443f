#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/inode_table.h"

namespace kestro {
namespace {

std::string pathOf(const InodeTable& table, std::uint64_t inode) {
  std::string path;
  return table.pathOf(inode, path) ? path : "(unknown)";
}

TEST(InodeTableTest, NumbersNameTheirPathsUntilForgotten) {
  InodeTable table;
  const std::uint64_t folder = table.add(InodeTable::kRoot, "artist=Foo");
  const std::uint64_t file = table.add(folder, "a b.mp3");
  const std::uint64_t again = table.add(folder, "a b.mp3");
  ASSERT_NE(folder, 0u);
  ASSERT_NE(file, 0u);
  EXPECT_NE(again, file);
  struct Case {
    std::uint64_t inode;
    const char* path;
  };
  for (const Case& c : {Case{InodeTable::kRoot, "/"}, Case{folder, "/artist=Foo"},
                        Case{file, "/artist=Foo/a b.mp3"}, Case{again, "/artist=Foo/a b.mp3"},
                        Case{0, "(unknown)"}, Case{again + 1, "(unknown)"}}) {
    EXPECT_EQ(pathOf(table, c.inode), c.path) << c.inode;
  }
  EXPECT_EQ(table.add(again + 1, "x"), 0u) << "a parent that is not known";

  // A folder forgotten before its entries lives on until they are gone too.
  table.forget(folder, 1);
  EXPECT_EQ(pathOf(table, file), "/artist=Foo/a b.mp3");
  EXPECT_EQ(pathOf(table, folder), "/artist=Foo");
  table.forget(file, 5);  // more than it was handed out: gone all the same
  EXPECT_EQ(pathOf(table, file), "(unknown)");
  EXPECT_EQ(pathOf(table, folder), "/artist=Foo");
  table.forget(again, 1);
  EXPECT_EQ(pathOf(table, folder), "(unknown)");
  EXPECT_EQ(table.size(), 1u);
  table.forget(InodeTable::kRoot, 1);
  EXPECT_EQ(pathOf(table, InodeTable::kRoot), "/") << "the root is never forgotten";
}

// Numbers handed out, looked up and forgotten in a random order, as the
// kernel does over a long mount, against a plain model of what each number
// names; numbers and names are reused after being given back.
TEST(InodeTableTest, PathsStayRightThroughManyAddsAndForgets) {
  InodeTable table;
  struct Known {
    std::uint64_t parent;
    std::string path;
    std::uint64_t lookups;
  };
  std::map<std::uint64_t, Known> model{{InodeTable::kRoot, {0, "/", 1}}};
  std::mt19937 random(7);
  const auto childCount = [&](std::uint64_t inode) {
    int count = 0;
    for (const auto& [number, known] : model) count += known.parent == inode ? 1 : 0;
    return count;
  };
  for (int step = 0; step < 20000; ++step) {
    auto pick = model.begin();
    std::advance(pick, static_cast<long>(random() % model.size()));
    // The kernel asks nothing more of a number it has let go of.
    if (pick->second.lookups == 0) continue;
    if (random() % 3 != 0 || pick->first == InodeTable::kRoot) {
      const std::string name = "n" + std::to_string(random() % 50) + std::string(random() % 40, 'x');
      const std::uint64_t inode = table.add(pick->first, name);
      ASSERT_NE(inode, 0u);
      ASSERT_EQ(model.count(inode), 0u) << "a number still in use was handed out again";
      const std::string& parentPath = pick->second.path;
      model[inode] = {pick->first, (parentPath == "/" ? "" : parentPath) + "/" + name, 1};
    } else {
      const std::uint64_t inode = pick->first;
      table.forget(inode, 1);
      if (--model[inode].lookups == 0) {
        // Gone once it has no entries left, and so, in turn, its parents.
        for (std::uint64_t gone = inode; gone != InodeTable::kRoot && model[gone].lookups == 0 &&
                                         childCount(gone) == 0;) {
          const std::uint64_t parent = model[gone].parent;
          model.erase(gone);
          gone = parent;
        }
      }
    }
    if (step % 500 == 0 || model.size() == 1) {
      ASSERT_EQ(table.size(), model.size()) << "step " << step;
      for (const auto& [inode, known] : model) ASSERT_EQ(pathOf(table, inode), known.path);
    }
  }
}

}  // namespace
}  // namespace kestro
