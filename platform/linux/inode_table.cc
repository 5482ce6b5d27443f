#include "platform/linux/inode_table.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kestro {

InodeTable::InodeTable() { startOver(); }

void InodeTable::startOver() {
  blocks_.clear();
  nameChunks_.clear();
  blocks_.shrink_to_fit();
  nameChunks_.shrink_to_fit();
  nodesMade_ = 0;
  nameBytes_ = kNameChunkBytes;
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
  if (nameBytes_ + name.size() > kNameChunkBytes) {
    nameChunks_.push_back(std::unique_ptr<char[]>(new char[kNameChunkBytes]));
    nameBytes_ = 0;
  }
  const std::size_t start = (nameChunks_.size() - 1) * kNameChunkBytes + nameBytes_;
  if (start > 0xffffffffu) throw std::bad_alloc();
  std::memcpy(nameChunks_.back().get() + nameBytes_, name.data(), name.size());
  nameBytes_ += name.size();
  return static_cast<std::uint32_t>(start);
}

std::string_view InodeTable::nameOf(const Node& node) const {
  return {nameChunks_[node.nameStart / kNameChunkBytes].get() + node.nameStart % kNameChunkBytes,
          node.nameLength};
}

std::uint64_t InodeTable::add(std::uint64_t parent, std::string_view name) {
  // The kernel takes no name longer than this.
  if (name.size() > 0xffff) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  Node* parentNode = nodeAt(parent);
  if (parentNode == nullptr) return 0;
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
  Node& node = blocks_[index / kNodesPerBlock][index % kNodesPerBlock];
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
    Node& node = blocks_[index / kNodesPerBlock][index % kNodesPerBlock];
    const std::uint32_t parent = node.parent;
    node.inUse = false;
    node.parent = firstFree_;
    firstFree_ = index;
    --inUse_;
    Node& parentNode = blocks_[parent / kNodesPerBlock][parent % kNodesPerBlock];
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

}  // namespace kestro
