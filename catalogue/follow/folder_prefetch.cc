#include "catalogue/follow/folder_prefetch.h"

#include <cerrno>

namespace kestro {
namespace {

FolderPrefetch::Listed listNow(const std::string& folder, const std::optional<FolderIdentity>& identity) {
  FolderPrefetch::Listed listed;
  errno = 0;
  listed.listing = listFolder(folder, true, identity);
  if (!listed.listing) listed.error = errno;
  return listed;
}

}  // namespace

FolderPrefetch::FolderPrefetch(int threads, EntersRule enters, std::size_t entriesAhead)
    : enters_(std::move(enters)), entriesAheadAtMost_(entriesAhead) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { listAhead(); });
}

FolderPrefetch::~FolderPrefetch() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void FolderPrefetch::start(const std::string& windowsFolder, int depth,
                           std::vector<FolderIdentity> descentPath) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    expect(windowsFolder, std::nullopt, {}, depth, std::move(descentPath));
  }
  work_.notify_one();
}

void FolderPrefetch::expect(const std::string& windowsFolder, const std::optional<FolderIdentity>& identity,
                            WalkOrder order, int depth, std::vector<FolderIdentity> descentPath) {
  // The same folder reached twice by one path cannot be; by two paths
  // (links), each is its own.
  if (orderOf_.count(windowsFolder) != 0) return;
  orderOf_[windowsFolder] = order;
  notStarted_.insert(order);
  Item& item = items_[std::move(order)];
  item.folder = windowsFolder;
  item.identity = identity;
  item.depth = depth;
  item.descentPath = std::move(descentPath);
}

void FolderPrefetch::expectSubfolders(const Item& item, const WalkOrder& order) {
  const FolderListing& listing = *item.listed.listing;
  std::vector<FolderIdentity> inside = item.descentPath;
  if (listing.identity) inside.push_back(*listing.identity);
  std::uint32_t place = 0;
  for (const FolderEntry& entry : listing.entries) {
    if (!entry.folder || !enters_(item.folder, item.depth, entry, inside)) continue;
    WalkOrder below = order;
    below.push_back(place++);
    expect(item.folder + entry.name + "\\", entry.identity, std::move(below), item.depth + 1, inside);
  }
}

FolderPrefetch::Listed FolderPrefetch::take(const std::string& windowsFolder,
                                            const std::optional<FolderIdentity>& identity) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto order = orderOf_.find(windowsFolder);
  if (order == orderOf_.end()) {
    lock.unlock();
    return listNow(windowsFolder, identity);
  }
  const auto item = items_.find(order->second);
  orderOf_.erase(order);
  if (!item->second.started) {
    // Nobody got to it yet: the walk lists it itself rather than wait, and
    // what it finds below is for the threads to list next.
    item->second.started = true;
    notStarted_.erase(item->first);
    lock.unlock();
    item->second.listed = listNow(windowsFolder, identity);
    lock.lock();
    if (item->second.listed.listing) expectSubfolders(item->second, item->first);
  } else {
    awaited_ = &item->second;
    ready_.wait(lock, [&] { return item->second.done; });
    awaited_ = nullptr;
    entriesAhead_ -= item->second.listed.listing ? item->second.listed.listing->entries.size() : 0;
  }
  Listed listed = std::move(item->second.listed);
  items_.erase(item);
  // A thread that stopped for the bound, or had nothing to list, may go on.
  // Waking a thread is dear: only one that has something to do is woken.
  const bool wake = threadHasWork();
  lock.unlock();
  if (wake) work_.notify_one();
  return listed;
}

bool FolderPrefetch::threadHasWork() const {
  return idleThreads_ > 0 && !notStarted_.empty() && entriesAhead_ < entriesAheadAtMost_;
}

void FolderPrefetch::listAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Item* next = nullptr;
    const WalkOrder* nextOrder = nullptr;
    ++idleThreads_;
    work_.wait(lock, [&] {
      if (ending_) return true;
      if (entriesAhead_ >= entriesAheadAtMost_) return false;
      if (notStarted_.empty()) return false;
      // The earliest in the walk's order first: that is what it waits for.
      const auto earliest = items_.find(*notStarted_.begin());
      notStarted_.erase(notStarted_.begin());
      next = &earliest->second;
      nextOrder = &earliest->first;
      return true;
    });
    --idleThreads_;
    if (ending_) return;
    next->started = true;
    const std::string folder = next->folder;
    const std::optional<FolderIdentity> identity = next->identity;
    lock.unlock();
    Listed listed = listNow(folder, identity);
    lock.lock();
    // Items are only erased by take() once done, so `next` still stands.
    next->listed = std::move(listed);
    next->done = true;
    entriesAhead_ += next->listed.listing ? next->listed.listing->entries.size() : 0;
    const std::size_t expected = items_.size();
    if (next->listed.listing) expectSubfolders(*next, *nextOrder);
    if (awaited_ == next) ready_.notify_one();
    if (items_.size() > expected && threadHasWork()) work_.notify_all();
  }
}

}  // namespace kestro
