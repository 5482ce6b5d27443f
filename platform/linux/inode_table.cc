#include "platform/linux/inode_table.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kestro {
namespace {

// Appends `name` to `chunks`, of which the last has `used` bytes taken; where
// it starts, counted over all chunks.
std::size_t appendName(std::vector<std::unique_ptr<char[]>>& chunks, std::size_t& used,
                       std::size_t chunkBytes, std::string_view name) {
  if (chunks.empty() || used + name.size() > chunkBytes) {
    chunks.push_back(std::unique_ptr<char[]>(new char[chunkBytes]));
    used = 0;
  }
  const std::size_t start = (chunks.size() - 1) * chunkBytes + used;
  std::memcpy(chunks.back().get() + used, name.data(), name.size());
  used += name.size();
  return start;
}

}  // namespace

InodeTable::InodeTable() { startOver(); }

void InodeTable::startOver() {
  blocks_.clear();
  nameChunks_.clear();
  blocks_.shrink_to_fit();
  nameChunks_.shrink_to_fit();
  nodesMade_ = 0;
  nameBytes_ = 0;
  liveNameBytes_ = 0;
  firstFree_ = kNoNode;
  // Index 0 is the root, number 1; it is never forgotten.
  blocks_.push_back(std::make_unique<Node[]>(kNodesPerBlock));
  blocks_[0][0] = Node{1, kNoNode, 0, 0, 0, true};
  nodesMade_ = 1;
  inUse_ = 1;
}

InodeTable::Node* InodeTable::nodeAt(std::uint64_t inode) {
  return const_cast<Node*>(static_cast<const InodeTable*>(this)->nodeAt(inode));
}

const InodeTable::Node* InodeTable::nodeAt(std::uint64_t inode) const {
  if (inode == 0 || inode > nodesMade_) return nullptr;
  const std::size_t index = inode - 1;
  const Node& node = blocks_[index / kNodesPerBlock][index % kNodesPerBlock];
  return node.inUse ? &node : nullptr;
}

std::uint32_t InodeTable::storeName(std::string_view name) {
  // A start past 4 GiB would not fit the record.
  if ((nameChunks_.size() + 1) * kNameChunkBytes > 0xffffffffu) throw std::bad_alloc();
  const std::size_t start = appendName(nameChunks_, nameBytes_, kNameChunkBytes, name);
  liveNameBytes_ += name.size();
  return static_cast<std::uint32_t>(start);
}

// The names of the numbers in use move to fresh chunks, leaving those of
// forgotten numbers behind, and the records past the highest number in use
// go back. Done once the forgotten names outweigh the live ones (and more
// than a chunk or two, so that a small table is left alone), every byte
// copied has been paid for by at least one byte forgotten since the last
// time: the copying costs each add a constant, and the names held stay
// within about twice those in use.
void InodeTable::compact() {
  std::vector<std::unique_ptr<char[]>> chunks;
  std::size_t used = 0;
  std::size_t highest = 0;
  for (std::size_t index = 1; index < nodesMade_; ++index) {
    Node& node = nodeAtIndex(static_cast<std::uint32_t>(index));
    if (!node.inUse) continue;
    highest = index;
    node.nameStart =
        static_cast<std::uint32_t>(appendName(chunks, used, kNameChunkBytes, nameOf(node)));
  }
  nameChunks_ = std::move(chunks);
  nameBytes_ = used;
  nodesMade_ = highest + 1;
  blocks_.resize((nodesMade_ + kNodesPerBlock - 1) / kNodesPerBlock);
  // The lowest free numbers are handed out first, so that the highest in
  // use stays low and the next compaction can give back what lies past it.
  firstFree_ = kNoNode;
  for (std::size_t index = nodesMade_; index-- > 1;) {
    Node& node = nodeAtIndex(static_cast<std::uint32_t>(index));
    if (node.inUse) continue;
    node.parent = firstFree_;
    firstFree_ = static_cast<std::uint32_t>(index);
  }
  ::malloc_trim(0);
}

std::string_view InodeTable::nameOf(const Node& node) const {
  return {nameChunks_[node.nameStart / kNameChunkBytes].get() + node.nameStart % kNameChunkBytes,
          node.nameLength};
}

std::uint64_t InodeTable::add(std::uint64_t parent, std::string_view name) {
  // The kernel takes no name longer than this.
  if (name.size() > 0xffff) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (nodeAt(parent) == nullptr) return 0;
  const std::size_t forgottenNameBytes = nameChunks_.size() * kNameChunkBytes - liveNameBytes_;
  if (forgottenNameBytes > liveNameBytes_ && forgottenNameBytes > 2 * kNameChunkBytes) compact();
  Node* parentNode = nodeAt(parent);
  std::uint32_t index;
  if (firstFree_ != kNoNode) {
    index = firstFree_;
  } else {
    if (nodesMade_ >= 0xfffffffeu) throw std::bad_alloc();
    if (nodesMade_ == blocks_.size() * kNodesPerBlock) {
      blocks_.push_back(std::make_unique<Node[]>(kNodesPerBlock));
    }
    index = static_cast<std::uint32_t>(nodesMade_);
  }
  const std::uint32_t nameStart = storeName(name);
  Node& node = nodeAtIndex(index);
  if (index == firstFree_) {
    firstFree_ = node.parent;
  } else {
    ++nodesMade_;
  }
  node = Node{1, static_cast<std::uint32_t>(parent - 1), 0, nameStart,
              static_cast<std::uint16_t>(name.size()), true};
  ++parentNode->children;
  ++inUse_;
  return std::uint64_t{index} + 1;
}

bool InodeTable::pathOf(std::uint64_t inode, std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* node = nodeAt(inode);
  if (node == nullptr) return false;
  path.clear();
  if (inode == kRoot) {
    path = "/";
    return true;
  }
  // Built from the leaf up, then turned around.
  for (; node->parent != kNoNode; node = nodeAt(std::uint64_t{node->parent} + 1)) {
    std::string_view name = nameOf(*node);
    path.append(name.rbegin(), name.rend());
    path.push_back('/');
  }
  std::reverse(path.begin(), path.end());
  return true;
}

void InodeTable::release(std::uint32_t index) {
  for (;;) {
    Node& node = nodeAtIndex(index);
    const std::uint32_t parent = node.parent;
    node.inUse = false;
    liveNameBytes_ -= node.nameLength;
    node.parent = firstFree_;
    firstFree_ = index;
    --inUse_;
    Node& parentNode = nodeAtIndex(parent);
    --parentNode.children;
    if (parentNode.lookups != 0 || parentNode.children != 0 || parent == 0) return;
    index = parent;
  }
}

void InodeTable::forget(std::uint64_t inode, std::uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = nodeAt(inode);
  if (node == nullptr || inode == kRoot) return;
  node->lookups -= std::min(count, node->lookups);
  if (node->lookups != 0 || node->children != 0) return;
  release(static_cast<std::uint32_t>(inode - 1));
  // Names and freed nodes are only given back all at once: when the kernel
  // has let go of everything but the root, as it does when it drops its
  // caches.
  if (inUse_ == 1) {
    startOver();
    ::malloc_trim(0);
  }
}

std::size_t InodeTable::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inUse_;
}

std::size_t InodeTable::bytesHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size() * kNodesPerBlock * sizeof(Node) + nameChunks_.size() * kNameChunkBytes;
}

}  // namespace kestro
