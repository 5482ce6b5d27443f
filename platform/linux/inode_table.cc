#include "platform/linux/inode_table.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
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

InodeTable::InodeTable(std::size_t budget) : budget_(budget), nextPicking_(budget) {
  startOver();
}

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
  blocks_[0][0] = Node{1, kNoNode, 0, 0, 0, kInUse, 0};
  fileNodes_.clear();
  fileIndexOfNode_.clear();
  nodesMade_ = 1;
  inUse_ = 1;
  goingAway_ = 0;
  cursor_ = 1;
}

InodeTable::Node* InodeTable::nodeAt(std::uint64_t inode) {
  return const_cast<Node*>(static_cast<const InodeTable*>(this)->nodeAt(inode));
}

const InodeTable::Node* InodeTable::nodeAt(std::uint64_t inode) const {
  if (inode == 0 || inode > nodesMade_) return nullptr;
  const std::size_t index = inode - 1;
  const Node& node = blocks_[index / kNodesPerBlock][index % kNodesPerBlock];
  return node.state != kFree ? &node : nullptr;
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
    if (node.state == kFree) continue;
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
    if (node.state != kFree) continue;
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
  std::lock_guard<std::mutex> lock(mutex_);
  return addLocked(parent, name);
}

std::uint64_t InodeTable::addFile(std::uint64_t parent, std::string_view name,
                                  std::uint64_t fileIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nodeAt(parent) == nullptr) return 0;
  const auto known = fileNodes_.find(fileIndex);
  if (known != fileNodes_.end()) {
    Node& node = nodeAtIndex(known->second);
    ++node.lookups;
    moveLocked(known->second, parent, name);
    return std::uint64_t{known->second} + 1;
  }
  const std::uint64_t inode = addLocked(parent, name);
  if (inode == 0) return 0;
  const auto index = static_cast<std::uint32_t>(inode - 1);
  // Both maps or neither.
  try {
    fileIndexOfNode_.emplace(index, fileIndex);
    fileNodes_.emplace(fileIndex, index);
  } catch (...) {
    fileIndexOfNode_.erase(index);
    release(index);
    throw;
  }
  nodeAtIndex(index).isSharedFile = 1;
  return inode;
}

std::uint64_t InodeTable::addLocked(std::uint64_t parent, std::string_view name) {
  // The kernel takes no name longer than this.
  if (name.size() > 0xffff) return 0;
  if (nodeAt(parent) == nullptr) return 0;
  const std::size_t forgottenNameBytes = nameChunks_.size() * kNameChunkBytes - liveNameBytes_;
  if (forgottenNameBytes > liveNameBytes_ && forgottenNameBytes > 2 * kNameChunkBytes) compact();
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
              static_cast<std::uint16_t>(name.size()), kInUse, 0};
  countBelow(node.parent);
  ++inUse_;
  if (budget_ != kNoBudget && !picking_ && !settling_ && inUse_ > nextPicking_) startPicking();
  return std::uint64_t{index} + 1;
}

void InodeTable::countBelow(std::uint32_t folder) {
  for (std::uint32_t up = folder; up != kNoNode; up = nodeAtIndex(up).parent) {
    Node& above = nodeAtIndex(up);
    ++above.descendants;
    // Asked to go, yet looked in: something keeps it, and what is found
    // below it now has to be asked for on its own.
    if (above.state == kAsked) {
      above.state = kKept;
      goingAway_ -= std::min<std::size_t>(goingAway_, above.descendants);
    }
  }
}

// A shared file's number stands for the name it was last found under. The
// name a file is listed as can change while the kernel holds its number (a
// file of the same name came or went), and the name it was first found
// under may then lead nowhere: asked by number, the file must still be
// found. The name just looked up certainly leads to it.
void InodeTable::moveLocked(std::uint32_t index, std::uint64_t parent, std::string_view name) {
  Node& node = nodeAtIndex(index);
  const auto newParent = static_cast<std::uint32_t>(parent - 1);
  if ((node.parent == newParent && nameOf(node) == name) || name.size() > 0xffff) return;
  const std::uint32_t oldParent = node.parent;
  for (std::uint32_t up = oldParent; up != kNoNode; up = nodeAtIndex(up).parent) {
    --nodeAtIndex(up).descendants;
  }
  liveNameBytes_ -= node.nameLength;
  node.nameStart = storeName(name);
  node.nameLength = static_cast<std::uint16_t>(name.size());
  node.parent = newParent;
  countBelow(newParent);
  // The folder it leaves may have been kept only for it.
  const Node& left = nodeAtIndex(oldParent);
  if (oldParent != 0 && left.lookups == 0 && left.descendants == 0) release(oldParent);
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
    if (node.isSharedFile != 0) {
      const auto indexOfFile = fileIndexOfNode_.find(index);
      if (indexOfFile != fileIndexOfNode_.end()) {
        fileNodes_.erase(indexOfFile->second);
        fileIndexOfNode_.erase(indexOfFile);
      }
      node.isSharedFile = 0;
    }
    node.state = kFree;
    liveNameBytes_ -= node.nameLength;
    node.parent = firstFree_;
    firstFree_ = index;
    --inUse_;
    if (goingAway_ != 0) --goingAway_;
    for (std::uint32_t up = parent; up != kNoNode; up = nodeAtIndex(up).parent) {
      --nodeAtIndex(up).descendants;
    }
    Node& parentNode = nodeAtIndex(parent);
    if (parentNode.lookups != 0 || parentNode.descendants != 0 || parent == 0) break;
    index = parent;
  }
  // Picking that found too little to ask for waits for the numbers to grow
  // by a quarter of the budget; that is counted from what is left.
  if (nextPicking_ > budget_ && inUse_ + pickingStep() < nextPicking_) {
    nextPicking_ = std::max(budget_, inUse_ + pickingStep());
  }
}

void InodeTable::forget(std::uint64_t inode, std::uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = nodeAt(inode);
  if (node == nullptr || inode == kRoot) return;
  node->lookups -= static_cast<std::uint32_t>(std::min<std::uint64_t>(count, node->lookups));
  if (node->lookups != 0 || node->descendants != 0) return;
  release(static_cast<std::uint32_t>(inode - 1));
  // When the kernel has let go of everything but the root, as it does when
  // it drops its caches, everything goes back at once.
  if (inUse_ == 1) {
    startOver();
    ::malloc_trim(0);
  }
}

std::vector<InodeTable::NamedEntry> InodeTable::entriesNamed(
    const std::unordered_set<std::string>& names) const {
  std::vector<NamedEntry> entries;
  if (names.empty()) return entries;
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name;
  for (std::size_t index = 1; index < nodesMade_; ++index) {
    const Node& node = blocks_[index / kNodesPerBlock][index % kNodesPerBlock];
    if (node.state == kFree) continue;
    name.assign(nameOf(node));
    if (names.count(name) != 0) {
      entries.push_back({std::uint64_t{node.parent} + 1, name, index + 1});
    }
  }
  return entries;
}

std::size_t InodeTable::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inUse_;
}

bool InodeTable::awaitExcess() {
  std::unique_lock<std::mutex> lock(mutex_);
  excess_.wait(lock, [this] { return stopping_ || picking_; });
  return !stopping_;
}

void InodeTable::stopAwaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  excess_.notify_all();
}

// Which pass of picking may ask for `node`: 0 for the topmost one below an
// entry of the root, 1 for an entry of the root; -1 for one that goes with
// an entry above it that will be asked for, or is already.
//
// Asking the kernel to let go of an entry lets go of everything below it
// that nothing holds, in one go, and makes the kernel drop the listing it
// keeps of the folder the entry is in. So the entries asked for first are
// those one level below the root's entries: each takes a whole subtree with
// it (a walk's deeper folders, which it has done with as it goes deeper
// still or moves on), and costs only the listing of a folder below the
// root. The root's own entries come last: a million-file root is a million
// of them, and its listing, which `ls -l` of the volume wants kept, goes
// with the first one asked for.
int InodeTable::passOf(const Node& node) {
  int above = 0;
  for (std::uint32_t up = node.parent; up != 0; up = nodeAtIndex(up).parent) {
    const Node& upper = nodeAtIndex(up);
    if (upper.state == kAsked) return -1;
    if (upper.state == kInUse && ++above > 1) return -1;
  }
  return above == 1 ? 0 : 1;
}

void InodeTable::startPicking() {
  picking_ = true;
  pass_ = 0;
  scanned_ = 0;
  goingAway_ = 0;
  excess_.notify_one();
}

void InodeTable::endPicking(bool enough) {
  picking_ = false;
  settling_ = true;
  nextPicking_ = enough ? budget_ : std::max(budget_, inUse_ + pickingStep());
}

void InodeTable::settle() {
  // The forgets of what was asked for reach the table a little after the
  // kernel has let go: until they stop coming, the numbers in use are not
  // what is left, and picking again would ask for more than is needed.
  constexpr auto kStill = std::chrono::milliseconds(20);
  constexpr int kMostWaits = 50;
  std::unique_lock<std::mutex> lock(mutex_);
  for (int waits = 0; waits < kMostWaits && !stopping_; ++waits) {
    const std::size_t before = inUse_;
    excess_.wait_for(lock, kStill, [this] { return stopping_; });
    if (inUse_ == before) break;
  }
  settling_ = false;
  if (!stopping_ && inUse_ > nextPicking_) startPicking();
}

bool InodeTable::takeReleases(std::size_t most, std::vector<Release>& releases) {
  // Each call looks at this many records at most, so that requests waiting
  // for the table wait little.
  constexpr std::size_t kLooksPerCall = 65536;
  std::lock_guard<std::mutex> lock(mutex_);
  // Picking goes on to three quarters of the budget, so that it is not
  // started again by each number handed out past the budget.
  const std::size_t enough = budget_ - budget_ / 4;
  for (std::size_t looked = 0; picking_ && releases.size() < most && looked < kLooksPerCall;
       ++looked) {
    if (unasked() <= enough || pass_ > 1) {
      endPicking(unasked() <= enough);
      break;
    }
    // One pass goes once round all the records, from where the last one
    // stopped, so that no part of the table is always asked for first.
    if (cursor_ >= nodesMade_) cursor_ = 1;
    const auto index = static_cast<std::uint32_t>(cursor_++);
    if (++scanned_ >= nodesMade_) {
      scanned_ = 0;
      ++pass_;
    }
    Node& node = nodeAtIndex(index);
    if (node.state != kInUse || passOf(node) != pass_) continue;
    node.state = kAsked;
    const std::size_t numbers = std::size_t{1} + node.descendants;
    goingAway_ += numbers;
    releases.push_back({std::uint64_t{node.parent} + 1, std::string(nameOf(node)),
                        std::uint64_t{index} + 1, numbers});
  }
  return picking_;
}

void InodeTable::released(const Release& release, bool letGo) {
  if (letGo) return;
  std::lock_guard<std::mutex> lock(mutex_);
  goingAway_ -= std::min(goingAway_, release.numbers);
  // Unless it has been forgotten since, and its number handed out again.
  Node* node = nodeAt(release.inode);
  if (node != nullptr && node->state == kAsked &&
      std::uint64_t{node->parent} + 1 == release.parent && nameOf(*node) == release.name) {
    node->state = kKept;
  }
}

std::size_t InodeTable::bytesHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size() * kNodesPerBlock * sizeof(Node) + nameChunks_.size() * kNameChunkBytes;
}

}  // namespace kestro
