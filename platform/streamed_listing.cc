#include "platform/streamed_listing.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace kestro {
namespace {

// Entries are handed over in batches: often enough that the kernel's first
// request is answered early, rarely enough that the lock costs nothing.
constexpr std::size_t kPublishEvery = 256;

}  // namespace

StreamedListing::~StreamedListing() { finishGathering(); }

void StreamedListing::finishGathering() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return complete_; });
}

void StreamedListing::start(std::function<int()> gather) {
  finishGathering();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nameChunks_.clear();
    chunkUsed_ = kNameChunkBytes;
    entries_.clear();
    details_.clear();
    keepsDetails_ = true;
    complete_ = false;
    result_ = 0;
  }
  pendingNames_.clear();
  pending_.clear();
  pendingDetails_.clear();
  started_ = true;
  auto run = [this, gather = std::move(gather)] {
    int result;
    try {
      result = gather();
    } catch (const std::bad_alloc&) {
      result = -ENOMEM;
    } catch (...) {
      result = -EIO;
    }
    end(result);
  };
  // Detached, the thread gives back its stack the moment it ends, rather
  // than when the directory is released. finishGathering() stands in for
  // the join: end() is its last touch of the listing.
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();
  }
}

void StreamedListing::add(std::string_view name, bool isDirectory, const ListedDetails* details) {
  pending_.push_back({pendingNames_.size(), name.size() + 1, isDirectory});
  pendingNames_.append(name);
  pendingNames_.push_back('\0');
  if (details != nullptr) pendingDetails_.push_back(*details);
  if (pending_.size() >= kPublishEvery) publish();
}

void StreamedListing::publish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pendingDetails_.size() != pending_.size()) keepsDetails_ = false;
    for (const Pending& entry : pending_) {
      const std::size_t bytes = entry.bytes;
      if (chunkUsed_ + bytes > kNameChunkBytes) {
        nameChunks_.push_back(
            std::unique_ptr<char[]>(new char[bytes > kNameChunkBytes ? bytes : kNameChunkBytes]));
        chunkUsed_ = 0;
      }
      const Slot start = (nameChunks_.size() - 1) * kNameChunkBytes + chunkUsed_;
      std::memcpy(nameChunks_.back().get() + chunkUsed_, pendingNames_.data() + entry.nameStart,
                  bytes);
      // A name longer than a chunk has a chunk of its own.
      chunkUsed_ = bytes > kNameChunkBytes ? kNameChunkBytes : chunkUsed_ + bytes;
      entries_.push_back(start | (entry.isDirectory ? kFolderBit : 0));
    }
    if (keepsDetails_) {
      details_.insert(details_.end(), pendingDetails_.begin(), pendingDetails_.end());
    } else {
      details_.clear();
    }
  }
  changed_.notify_all();
  pendingNames_.clear();
  pending_.clear();
  pendingDetails_.clear();
}

const char* StreamedListing::nameAt(Slot slot) const {
  const std::size_t start = slot & ~kFolderBit;
  return nameChunks_[start / kNameChunkBytes].get() + start % kNameChunkBytes;
}

void StreamedListing::end(int result) {
  try {
    publish();
  } catch (const std::bad_alloc&) {
    result = -ENOMEM;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  complete_ = true;
  result_ = result;
  // Under the lock: once a waiter sees the gathering complete, the listing
  // may be destroyed, and this thread must not reach for it again.
  changed_.notify_all();
}

std::size_t StreamedListing::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

int StreamedListing::serve(std::size_t offset, const Taker& take) {
  return serveEntries(offset, [&](const Entry& entry, std::size_t next) {
    return take(entry.name, entry.isDirectory, next);
  });
}

int StreamedListing::serveEntries(std::size_t offset, const EntryTaker& take) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (std::size_t next = offset;; ++next) {
    changed_.wait(lock, [&] { return complete_ || next < entries_.size(); });
    if (next >= entries_.size()) return next == offset ? result_ : 0;
    const Slot slot = entries_[next];
    const Entry entry{nameAt(slot), (slot & kFolderBit) != 0,
                      keepsDetails_ && next < details_.size() ? &details_[next] : nullptr};
    if (!take(entry, next + 1)) return 0;
  }
}

}  // namespace kestro
