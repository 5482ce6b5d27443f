#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/entry_releaser.h"
#include "platform/linux/inode_table.h"

namespace kestro {
namespace {

using namespace std::chrono_literals;

// The kernel as the table sees it: it keeps every number it is handed until
// it is asked to let go of an entry; then it forgets that entry and what lies
// below it, all but what a process holds (and the folders above that), which
// it only unhashes.
class Kernel {
 public:
  explicit Kernel(InodeTable& table) : table_(table) {}

  std::uint64_t lookUp(std::uint64_t parent, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t number = table_.add(parent, name);
    entries_[number] = {parent, name};
    hashed_[{parent, name}] = number;
    return number;
  }

  void hold(std::uint64_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(number);
  }

  bool letGo(std::uint64_t parent, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(parent);
    const auto found = hashed_.find({parent, name});
    if (found == hashed_.end()) return false;
    const std::uint64_t top = found->second;
    hashed_.erase(found);
    std::vector<std::uint64_t> below{top};
    for (std::size_t i = 0; i < below.size(); ++i) {
      for (const auto& [number, entry] : entries_) {
        if (entry.first == below[i]) below.push_back(number);
      }
    }
    // Deepest first, as a folder outlives its entries.
    for (auto number = below.rbegin(); number != below.rend(); ++number) {
      if (keeps(*number)) continue;
      hashed_.erase(entries_[*number]);
      entries_.erase(*number);
      table_.forget(*number, 1);
    }
    return true;
  }

  // The folders of the entries asked for, in the order asked.
  std::vector<std::uint64_t> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  bool keeps(std::uint64_t number) const {
    for (std::uint64_t held : held_) {
      for (std::uint64_t up = held; up != InodeTable::kRoot; up = entries_.at(up).first) {
        if (up == number) return true;
      }
    }
    return false;
  }

  InodeTable& table_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> entries_;
  std::map<std::pair<std::uint64_t, std::string>, std::uint64_t> hashed_;
  std::set<std::uint64_t> held_;
  std::vector<std::uint64_t> asked_;
};

// Waits for the releaser to bring the numbers within `most`; false when it
// does not (the wait only keeps a failing test from hanging).
bool settlesWithin(const InodeTable& table, std::size_t most) {
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (table.size() > most) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Tree {
  std::uint64_t album = 0;
  std::uint64_t artist = 0;
};

// 43 numbers, the root's included: /r0../r9, /album, /album/a0../album/a9,
// /album/artist, /album/artist/b0../album/artist/b19.
Tree lookUpTree(Kernel& kernel) {
  Tree tree;
  for (int i = 0; i < 10; ++i) kernel.lookUp(InodeTable::kRoot, "r" + std::to_string(i));
  tree.album = kernel.lookUp(InodeTable::kRoot, "album");
  for (int i = 0; i < 10; ++i) kernel.lookUp(tree.album, "a" + std::to_string(i));
  tree.artist = kernel.lookUp(tree.album, "artist");
  for (int i = 0; i < 20; ++i) kernel.lookUp(tree.artist, "b" + std::to_string(i));
  return tree;
}

// Asking for an entry costs the kernel's listing of its folder, so the
// entries below the root's entries go first, each with what lies below it;
// the root's own only when those are not enough.
TEST(EntryReleaserTest, EntriesBelowTheRootsEntriesGoFirst) {
  struct Case {
    std::size_t budget;
    bool rootEntriesGo;
  };
  for (const Case& c : {Case{36, false}, Case{8, true}}) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    InodeTable table(c.budget);
    Kernel kernel(table);
    const Tree tree = lookUpTree(kernel);
    {
      EntryReleaser releaser(table, [&](std::uint64_t parent, const std::string& name) {
        return kernel.letGo(parent, name);
      });
      EXPECT_TRUE(settlesWithin(table, c.budget)) << table.size();
    }
    const std::vector<std::uint64_t> asked = kernel.asked();
    ASSERT_FALSE(asked.empty());
    bool rootEntriesAsked = false;
    for (const std::uint64_t folder : asked) {
      EXPECT_NE(folder, tree.artist) << "its folder goes with it";
      if (folder == InodeTable::kRoot) rootEntriesAsked = true;
      if (rootEntriesAsked) {
        EXPECT_EQ(folder, InodeTable::kRoot) << "asked before the deeper ones";
      }
    }
    EXPECT_EQ(rootEntriesAsked, c.rootEntriesGo);
  }
}

// A folder a process works in stays when asked for; what the process looks
// up below it afterwards is asked for on its own, so a walk inside it stays
// within the budget too.
TEST(EntryReleaserTest, WhatAppearsBelowAKeptFolderGoesOnItsOwn) {
  constexpr std::size_t kBudget = 36;
  InodeTable table(kBudget);
  Kernel kernel(table);
  const Tree tree = lookUpTree(kernel);
  kernel.hold(tree.artist);
  EntryReleaser releaser(table, [&](std::uint64_t parent, const std::string& name) {
    return kernel.letGo(parent, name);
  });
  ASSERT_TRUE(settlesWithin(table, kBudget)) << table.size();
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 20; ++i) {
      kernel.lookUp(tree.artist, "c" + std::to_string(round) + "-" + std::to_string(i));
    }
    EXPECT_TRUE(settlesWithin(table, kBudget)) << "round " << round << ": " << table.size();
  }
  std::string path;
  EXPECT_TRUE(table.pathOf(tree.artist, path));
  EXPECT_EQ(path, "/album/artist");
  const std::vector<std::uint64_t> asked = kernel.asked();
  EXPECT_NE(std::find(asked.begin(), asked.end(), tree.artist), asked.end());
}

}  // namespace
}  // namespace kestro
