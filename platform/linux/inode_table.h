// The inode numbers the kernel knows the volume's paths by. The kernel
// looks a name up once and then asks by number; each number stands for one
// name in one parent folder until the kernel has forgotten it as often as it
// was handed out. A million entries listed with their attributes are a
// million numbers the kernel may keep for the life of the mount, so a number
// costs a packed record and its name's bytes. The names of forgotten numbers
// are dropped as they come to outweigh those in use, so what the table holds
// follows the numbers in use, however many were handed out over a long walk;
// and the memory goes back to the system once the kernel has let go of every
// number.
//
// The kernel keeps what it was handed until memory runs short, which on a
// big machine may be tens of millions of entries, and we keep a number for
// each. Given a budget, the table picks entries for the kernel to be asked
// to let go of once the numbers in use pass it (see takeReleases).
//
// A file listed under several names (one catalogued file in many folders)
// has one number for all of them, as a file with hard links has: the
// kernel then knows it as one file, and tools that copy or count (cp -a,
// du) take it once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestro {

class InodeTable {
 public:
  static constexpr std::uint64_t kRoot = 1;
  static constexpr std::size_t kNoBudget = 0;

  // `budget`: the numbers in use past which entries are picked to go.
  explicit InodeTable(std::size_t budget = kNoBudget);
  InodeTable(const InodeTable&) = delete;
  InodeTable& operator=(const InodeTable&) = delete;

  // A new number for `name` in folder `parent`, handed out once; 0 when
  // `parent` is not a known number.
  std::uint64_t add(std::uint64_t parent, std::string_view name);
  // The number of the file `fileIndex` (nonzero), shared by all its names:
  // while one of them is in use, handed out again and counted as one more
  // hand-out of it; else a new number. Either way its path is now `name`
  // in `parent`, the name it was last found under.
  // 0 when `parent` is not a known number.
  std::uint64_t addFile(std::uint64_t parent, std::string_view name, std::uint64_t fileIndex);
  // The path of `inode` from the root ("/" for the root, else "/a/b"), or
  // false when the number is not known.
  bool pathOf(std::uint64_t inode, std::string& path) const;
  // The kernel has let go of `count` of the times `inode` was handed out.
  void forget(std::uint64_t inode, std::uint64_t count);

  // An entry handed out: `name` in folder `parent`, as number `inode`.
  struct NamedEntry {
    std::uint64_t parent;
    std::string name;
    std::uint64_t inode;
  };
  // The entries handed out under one of `names`, for the kernel to be told
  // they changed. Looks at every number made, holding the table meanwhile.
  std::vector<NamedEntry> entriesNamed(const std::unordered_set<std::string>& names) const;

  // Numbers in use, the root included.
  std::size_t size() const;
  // What the table's records and names take.
  std::size_t bytesHeld() const;
  std::size_t budget() const { return budget_; }

  // An entry the kernel is to be asked to let go of, with the numbers below
  // it, which it lets go of too where nothing holds them.
  struct Release {
    std::uint64_t parent;
    std::string name;
    std::uint64_t inode;  // the number it was handed out as
    std::size_t numbers;  // it and those below it
  };
  // Waits until the numbers in use pass the budget (true) or stopAwaiting
  // is called (false).
  bool awaitExcess();
  void stopAwaiting();
  // Appends up to `most` entries to ask the kernel to let go of, until the
  // numbers in use, less those already asked for, are back to three
  // quarters of the budget, or nothing more can be asked for; false once
  // picking has ended, after which settle is called.
  bool takeReleases(std::size_t most, std::vector<Release>& releases);
  // Waits for the forgets of what was asked for, then picks again if the
  // numbers are still over the budget.
  void settle();
  // How the kernel answered: `letGo` is false when it had no such entry.
  void released(const Release& release, bool letGo);

 private:
  enum State : std::uint8_t {
    kFree,
    kInUse,
    // Asked to go: the kernel is dropping it and what lies below it.
    kAsked,
    // Asked to go but kept: the kernel had no such entry, or entries
    // appeared below it since (a process works inside it). Never asked
    // again; what appears below it may be.
    kKept,
  };
  struct Node {
    // Times handed out and not forgotten; a number is handed out once.
    std::uint32_t lookups;
    // Of a free node: the next free one.
    std::uint32_t parent;
    // Numbers in use below this one; a folder's node outlives them.
    std::uint32_t descendants;
    std::uint32_t nameStart;
    std::uint16_t nameLength;
    State state;
    std::uint8_t isSharedFile;  // in fileNodes_
  };
  static constexpr std::size_t kNodesPerBlock = std::size_t{1} << 16;
  static constexpr std::size_t kNameChunkBytes = std::size_t{1} << 20;
  static constexpr std::uint32_t kNoNode = 0xffffffffu;

  std::uint64_t addLocked(std::uint64_t parent, std::string_view name);
  Node* nodeAt(std::uint64_t inode);
  const Node* nodeAt(std::uint64_t inode) const;
  Node& nodeAtIndex(std::uint32_t index) {
    return blocks_[index / kNodesPerBlock][index % kNodesPerBlock];
  }
  std::uint32_t storeName(std::string_view name);
  // Counts one more number in use below `folder` and each folder above it.
  void countBelow(std::uint32_t folder);
  void moveLocked(std::uint32_t index, std::uint64_t parent, std::string_view name);
  std::string_view nameOf(const Node& node) const;
  void release(std::uint32_t index);
  void compact();
  void startOver();
  int passOf(const Node& node);
  std::size_t unasked() const { return inUse_ - (goingAway_ < inUse_ ? goingAway_ : inUse_); }
  std::size_t pickingStep() const { return budget_ / 4 > 0 ? budget_ / 4 : 1; }
  void startPicking();
  void endPicking(bool enough);

  mutable std::mutex mutex_;
  // Blocks and chunks are added, never moved, so growing copies nothing.
  std::vector<std::unique_ptr<Node[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> nameChunks_;
  std::size_t nodesMade_ = 0;
  std::size_t nameBytes_ = 0;      // used in the last chunk
  std::size_t liveNameBytes_ = 0;  // of the numbers in use
  std::uint32_t firstFree_ = kNoNode;
  std::size_t inUse_ = 0;
  // The numbers of files listed under several names, by file index, and
  // back.
  std::unordered_map<std::uint64_t, std::uint32_t> fileNodes_;
  std::unordered_map<std::uint32_t, std::uint64_t> fileIndexOfNode_;

  const std::size_t budget_;
  std::condition_variable excess_;
  bool stopping_ = false;
  bool picking_ = false;
  bool settling_ = false;
  // Past this many numbers in use, picking starts again: the budget, or
  // more after picking found too little that could go.
  std::size_t nextPicking_;
  // Numbers asked to go in this picking and not forgotten yet. Any forget
  // counts against it, so it errs low: the table asks for more rather than
  // for less.
  std::size_t goingAway_ = 0;
  // Where picking goes on, and how far it has gone in its pass.
  std::size_t cursor_ = 1;
  std::size_t scanned_ = 0;
  int pass_ = 0;
};

}  // namespace kestro
