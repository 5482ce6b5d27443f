#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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

// One file under several names, as one catalogued file is listed in many
// folders: every name gets its number, counted once per hand-out, and the
// number lives, with the path it was first handed out under, until the
// kernel has forgotten it as often as any name handed it out.
TEST(InodeTableTest, AFileUnderSeveralNamesHasOneNumberUntilEveryHandOutIsForgotten) {
  InodeTable table;
  const std::uint64_t foo = table.add(InodeTable::kRoot, "artist=Foo");
  const std::uint64_t rock = table.add(InodeTable::kRoot, "genre=Rock");
  const std::uint64_t first = table.addFile(foo, "intro.mp3", 7);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(table.addFile(rock, "intro.mp3", 7), first);
  EXPECT_EQ(table.addFile(InodeTable::kRoot, "intro [7].mp3", 7), first);
  EXPECT_EQ(pathOf(table, first), "/intro [7].mp3") << "the name it was last found under";
  EXPECT_EQ(table.addFile(foo, "intro.mp3", 7), first);
  const std::uint64_t other = table.addFile(foo, "outro.mp3", 8);
  EXPECT_NE(other, first) << "another file";
  const std::uint64_t plain = table.add(foo, "intro.mp3");
  EXPECT_NE(plain, first) << "a name without a file index is a number of its own";
  EXPECT_EQ(table.addFile(rock + 100, "intro.mp3", 7), 0u) << "a parent that is not known";
  EXPECT_EQ(table.size(), 1u + 2 + 1 + 1 + 1);
  EXPECT_EQ(pathOf(table, first), "/artist=Foo/intro.mp3");

  // Its first folder, forgotten, lives on with it: it is the number's path.
  table.forget(foo, 1);
  table.forget(rock, 1);
  table.forget(first, 3);
  EXPECT_EQ(pathOf(table, first), "/artist=Foo/intro.mp3") << "one hand-out is still held";
  EXPECT_EQ(pathOf(table, rock), "(unknown)") << "nothing holds the second folder";
  table.forget(first, 1);
  EXPECT_EQ(pathOf(table, first), "(unknown)");
  table.forget(other, 1);
  table.forget(plain, 1);
  EXPECT_EQ(table.size(), 1u);

  // Forgotten everywhere, the file gets a number afresh, under the name it
  // is handed out by now.
  const std::uint64_t bar = table.add(InodeTable::kRoot, "artist=Bar");
  const std::uint64_t again = table.addFile(bar, "intro.mp3", 7);
  ASSERT_NE(again, 0u);
  EXPECT_EQ(pathOf(table, again), "/artist=Bar/intro.mp3");
  EXPECT_EQ(table.addFile(InodeTable::kRoot, "intro [7].mp3", 7), again);
  table.forget(again, 2);
  table.forget(bar, 1);
  EXPECT_EQ(table.size(), 1u);
}

// The name a file is listed under may change while the kernel holds its
// number (a file of the same name came or went): asked by number, the file
// is found by the name it was last looked up under, and a folder that only
// it kept goes once it has moved on.
TEST(InodeTableTest, AFileFoundUnderANewNameIsFoundThereByNumber) {
  InodeTable table;
  const std::uint64_t fjord = table.add(InodeTable::kRoot, "artist=Nordlys");
  const std::uint64_t file = table.addFile(fjord, "Track (Fjord).mp3", 3);
  table.forget(fjord, 1);
  EXPECT_EQ(pathOf(table, fjord), "/artist=Nordlys") << "kept for the file below it";
  EXPECT_EQ(table.addFile(InodeTable::kRoot, "Track.mp3", 3), file);
  EXPECT_EQ(pathOf(table, file), "/Track.mp3");
  EXPECT_EQ(pathOf(table, fjord), "(unknown)") << "nothing keeps the folder it left";
  EXPECT_EQ(table.size(), 2u);
  table.forget(file, 2);
  EXPECT_EQ(table.size(), 1u);
}

// Numbers handed out, looked up and forgotten in a random order, as the
// kernel does over a long mount, against a plain model of what each number
// names; numbers and names are reused after being given back. The names are
// long enough for the table to move the live ones many times over.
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
  int moves = 0;  // adds that found the live names moved to fresh room
  for (int step = 0; step < 20000; ++step) {
    auto pick = model.begin();
    std::advance(pick, static_cast<long>(random() % model.size()));
    // The kernel asks nothing more of a number it has let go of.
    if (pick->second.lookups == 0) continue;
    if (random() % 2 != 0 || pick->first == InodeTable::kRoot) {
      const std::string name =
          "n" + std::to_string(random() % 50) + std::string(random() % 4000, 'x');
      const std::size_t heldBefore = table.bytesHeld();
      const std::uint64_t inode = table.add(pick->first, name);
      moves += table.bytesHeld() < heldBefore ? 1 : 0;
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
  EXPECT_GT(moves, 2);
}

// A long walk hands out far more numbers than the kernel keeps at once: the
// table's memory follows the numbers in use, not all those ever handed out.
TEST(InodeTableTest, MemoryFollowsTheNumbersInUse) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    const char* what;
    std::size_t rounds;    // of numbers handed out together
    std::size_t perRound;  // one of each round is kept, the others forgotten
    std::size_t nameBytes;
  };
  for (const Case& c : {
           // 40 MiB of names handed out, a few hundred kept.
           Case{"many short-lived numbers", 200, 1000, 200},
           // A long listing forgotten but for one entry per round: the
           // records past the highest number in use go back too.
           Case{"one long listing", 1, 300000, 30},
       }) {
    SCOPED_TRACE(c.what);
    InodeTable table;
    const std::uint64_t folder = table.add(InodeTable::kRoot, "genre");
    std::vector<std::uint64_t> kept;
    std::size_t most = 0;
    for (std::size_t round = 0; round < c.rounds; ++round) {
      std::vector<std::uint64_t> numbers;
      for (std::size_t i = 0; i < c.perRound; ++i) {
        std::string name = std::to_string(round) + "-" + std::to_string(i);
        name.resize(c.nameBytes, 'x');
        numbers.push_back(table.add(folder, name));
      }
      most = std::max(most, table.bytesHeld());
      kept.push_back(numbers[round % numbers.size()]);
      for (const std::uint64_t number : numbers) {
        if (number != kept.back()) table.forget(number, 1);
      }
    }
    // What the numbers in use take, as names and records, plus the chunks
    // and blocks they are kept in.
    EXPECT_LT(most, std::max<std::size_t>(c.perRound * c.nameBytes * 3, 8 * kMiB));
    // The next number handed out finds the forgotten names outweighing the
    // live ones.
    const std::uint64_t last = table.add(folder, "last");
    EXPECT_LT(table.bytesHeld(), 4 * kMiB);
    for (std::size_t round = 0; round < kept.size(); ++round) {
      std::string name = std::to_string(round) + "-" + std::to_string(round % c.perRound);
      name.resize(c.nameBytes, 'x');
      ASSERT_EQ(pathOf(table, kept[round]), "/genre/" + name);
    }
    EXPECT_EQ(pathOf(table, last), "/genre/last");
    EXPECT_EQ(table.size(), kept.size() + 3);
  }
}

}  // namespace
}  // namespace kestro
