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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

class InodeTable {
 public:
  static constexpr std::uint64_t kRoot = 1;

  InodeTable();
  InodeTable(const InodeTable&) = delete;
  InodeTable& operator=(const InodeTable&) = delete;

  // A new number for `name` in folder `parent`, handed out once; 0 when
  // `parent` is not a known number.
  std::uint64_t add(std::uint64_t parent, std::string_view name);
  // The path of `inode` from the root ("/" for the root, else "/a/b"), or
  // false when the number is not known.
  bool pathOf(std::uint64_t inode, std::string& path) const;
  // The kernel has let go of `count` of the times `inode` was handed out.
  void forget(std::uint64_t inode, std::uint64_t count);

  // Numbers in use, the root included.
  std::size_t size() const;
  // What the table's records and names take.
  std::size_t bytesHeld() const;

 private:
  struct Node {
    std::uint64_t lookups;
    // Of a free node: the next free one.
    std::uint32_t parent;
    // Nodes whose parent this is; a folder's node outlives its entries'.
    std::uint32_t children;
    std::uint32_t nameStart;
    std::uint16_t nameLength;
    bool inUse;
  };
  static constexpr std::size_t kNodesPerBlock = std::size_t{1} << 16;
  static constexpr std::size_t kNameChunkBytes = std::size_t{1} << 20;
  static constexpr std::uint32_t kNoNode = 0xffffffffu;

  Node* nodeAt(std::uint64_t inode);
  const Node* nodeAt(std::uint64_t inode) const;
  Node& nodeAtIndex(std::uint32_t index) {
    return blocks_[index / kNodesPerBlock][index % kNodesPerBlock];
  }
  std::uint32_t storeName(std::string_view name);
  std::string_view nameOf(const Node& node) const;
  void release(std::uint32_t index);
  void compact();
  void startOver();

  mutable std::mutex mutex_;
  // Blocks and chunks are added, never moved, so growing copies nothing.
  std::vector<std::unique_ptr<Node[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> nameChunks_;
  std::size_t nodesMade_ = 0;
  std::size_t nameBytes_ = 0;  // used in the last chunk
  std::size_t liveNameBytes_ = 0;  // of the numbers in use
  std::uint32_t firstFree_ = kNoNode;
  std::size_t inUse_ = 0;
};

}  // namespace kestro
