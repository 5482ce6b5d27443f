#include "platform/streamed_listing.h"

#include <algorithm>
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
// How far the gathering may run ahead of the furthest entry served: far
// enough that a reader never waits for it while it runs, near enough that a
// held listing costs about a MiB. More than a reply of the kernel's holds.
constexpr std::size_t kGatheredAhead = std::size_t{1} << 15;

}  // namespace

StreamedListing::~StreamedListing() { abandonGathering(); }

void StreamedListing::finishGathering() {
  std::unique_lock<std::mutex> lock(mutex_);
  gathered_.wait(lock, [&] { return complete_; });
}

void StreamedListing::abandonGathering() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (complete_) return;
  abandoned_ = true;
  served_.notify_all();
  gathered_.wait(lock, [&] { return complete_; });
}

void StreamedListing::start(std::function<int()> gather) {
  abandonGathering();
  gather_ = std::move(gather);
  {
    // A listing started anew is read anew: where its readers were holds
    // nothing of it yet.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, reader] : readers_) reader = Reader{};
  }
  gatherFrom(0);
}

void StreamedListing::gatherFrom(std::size_t heldFrom) {
  abandonGathering();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nameChunks_.clear();
    firstChunk_ = 0;
    chunkUsed_ = kNameChunkBytes;
    first_ = 0;
    gatheringHeldFrom_ = heldFrom;
    entries_.clear();
    hostFolders_.clear();
    details_.clear();
    keepsDetails_ = true;
    complete_ = false;
    abandoned_ = false;
    onCallersThread_ = false;
    result_ = 0;
  }
  pendingNames_.clear();
  pending_.clear();
  pendingDetails_.clear();
  auto run = [this] {
    int result;
    try {
      result = gather_();
    } catch (const Abandoned&) {
      result = 0;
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
    {
      std::lock_guard<std::mutex> lock(mutex_);
      onCallersThread_ = true;
    }
    run();
  }
}

void StreamedListing::add(std::string_view name, bool isDirectory, const ListedDetails* details,
                          std::uint32_t hostFolder) {
  pending_.push_back({pendingNames_.size(), name.size() + 1, isDirectory, hostFolder});
  pendingNames_.append(name);
  pendingNames_.push_back('\0');
  if (details != nullptr) pendingDetails_.push_back(*details);
  if (pending_.size() >= kPublishEvery && !publish()) throw Abandoned{};
}

bool StreamedListing::publish(bool mayWait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (abandoned_) return false;
  if (pendingDetails_.size() != pending_.size()) keepsDetails_ = false;
  for (const Pending& entry : pending_) {
    const std::size_t bytes = entry.bytes;
    if (chunkUsed_ + bytes > kNameChunkBytes) {
      nameChunks_.push_back(
          std::unique_ptr<char[]>(new char[bytes > kNameChunkBytes ? bytes : kNameChunkBytes]));
      chunkUsed_ = 0;
    }
    const Slot start = (firstChunk_ + nameChunks_.size() - 1) * kNameChunkBytes + chunkUsed_;
    std::memcpy(nameChunks_.back().get() + chunkUsed_, pendingNames_.data() + entry.nameStart,
                bytes);
    // A name longer than a chunk has a chunk of its own.
    chunkUsed_ = bytes > kNameChunkBytes ? kNameChunkBytes : chunkUsed_ + bytes;
    entries_.push_back(start | (entry.isDirectory ? kFolderBit : 0));
    hostFolders_.push_back(entry.hostFolder);
  }
  if (keepsDetails_) {
    details_.insert(details_.end(), pendingDetails_.begin(), pendingDetails_.end());
  } else {
    details_.clear();
  }
  letGoBefore(heldFrom());
  gathered_.notify_all();
  pendingNames_.clear();
  pending_.clear();
  pendingDetails_.clear();
  if (mayWait && !onCallersThread_) {
    served_.wait(lock, [&] { return abandoned_ || aheadOfReaders() < kGatheredAhead; });
  }
  return !abandoned_;
}

std::size_t StreamedListing::aheadOfReaders() const {
  // Ahead of the fastest reader: a reader that stopped reading (an idle open
  // handle) holds entries, but keeps no other reader waiting.
  bool anyReading = false;
  std::size_t reached = 0;
  for (const auto& [id, reader] : readers_) {
    if (!reader.reading) continue;
    anyReading = true;
    reached = std::max({reached, reader.heldFrom, reader.servedTo});
  }
  if (!anyReading) reached = gatheringHeldFrom_;
  const std::size_t gathered = gatheredLocked();
  return gathered > reached ? gathered - reached : 0;
}

std::size_t StreamedListing::heldFrom() const {
  std::optional<std::size_t> slowest;
  for (const auto& [id, reader] : readers_) {
    if (reader.reading && (!slowest || reader.heldFrom < *slowest)) slowest = reader.heldFrom;
  }
  return slowest.value_or(gatheringHeldFrom_);
}

StreamedListing::ReaderId StreamedListing::addReader() {
  std::lock_guard<std::mutex> lock(mutex_);
  const ReaderId id = nextReader_++;
  readers_.emplace(id, Reader{});
  return id;
}

void StreamedListing::removeReader(ReaderId reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  readers_.erase(reader);
  // What only it held goes now, and a gathering that waited for it goes on.
  letGoBefore(heldFrom());
  served_.notify_all();
}

void StreamedListing::letGoBefore(std::size_t offset) {
  while (first_ < offset && !entries_.empty()) {
    entries_.pop_front();
    hostFolders_.pop_front();
    if (!details_.empty()) details_.pop_front();
    ++first_;
  }
  // The chunk being filled stays; any before the first held name goes.
  const std::size_t firstNeeded =
      entries_.empty() ? firstChunk_ + nameChunks_.size() - 1
                       : (entries_.front() & ~kFolderBit) / kNameChunkBytes;
  while (firstChunk_ < firstNeeded && nameChunks_.size() > 1) {
    nameChunks_.pop_front();
    ++firstChunk_;
  }
}

const char* StreamedListing::nameAt(Slot slot) const {
  const std::size_t start = slot & ~kFolderBit;
  return nameChunks_[start / kNameChunkBytes - firstChunk_].get() + start % kNameChunkBytes;
}

void StreamedListing::end(int result) {
  try {
    // The gathering is over: its thread goes, whatever is left to serve.
    publish(false);
  } catch (const std::bad_alloc&) {
    result = -ENOMEM;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  complete_ = true;
  result_ = result;
  // Under the lock: once a waiter sees the gathering complete, the listing
  // may be destroyed, and this thread must not reach for it again.
  gathered_.notify_all();
}

std::size_t StreamedListing::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return gatheredLocked();
}

int StreamedListing::serve(std::size_t offset, const Taker& take) {
  return serveEntries(offset, [&](const Entry& entry, std::size_t next) {
    return take(entry.name, entry.isDirectory, next);
  });
}

int StreamedListing::serveEntries(std::size_t offset, const EntryTaker& take) {
  if (!ownReader_) ownReader_ = addReader();
  return serveEntries(*ownReader_, offset, take);
}

int StreamedListing::serveEntries(ReaderId readerId, std::size_t offset, const EntryTaker& take) {
  return serveEntries(readerId, offset, Shows(), take);
}

int StreamedListing::serveEntries(ReaderId readerId, std::size_t offset, const Shows& shows,
                                  const EntryTaker& take) {
  // One request at a time, as the kernel reads an open folder; the readers
  // of a shared listing take turns.
  std::lock_guard<std::mutex> serving(servingMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  // Other readers come and go while this one waits, which leaves this
  // reader's record where it is.
  Reader& reader = readers_[readerId];
  reader.reading = true;
  reader.heldFrom = offset;
  reader.servedTo = offset;
  if (offset < first_) {
    lock.unlock();
    gatherFrom(offset);
    lock.lock();
  }
  letGoBefore(heldFrom());
  bool tookAny = false;
  for (std::size_t next = offset;; ++next) {
    if (next >= gatheredLocked() && !complete_) {
      reader.servedTo = next;
      served_.notify_one();
      gathered_.wait(lock, [&] { return complete_ || next < gatheredLocked(); });
    }
    if (next >= gatheredLocked()) return tookAny ? 0 : result_;
    const std::size_t at = next - first_;
    const Slot slot = entries_[at];
    const Entry entry{nameAt(slot), (slot & kFolderBit) != 0,
                      keepsDetails_ && at < details_.size() ? &details_[at] : nullptr,
                      hostFolders_[at]};
    if (shows && !shows(entry)) {
      // The kernel asks again from the offset after the last entry it was
      // given, which passes over these again: until one is given, nothing
      // before the next entry is wanted (a request asked anew from its own
      // offset gathers them again).
      if (!tookAny) reader.heldFrom = next + 1;
      continue;
    }
    tookAny = true;
    if (!take(entry, next + 1)) {
      reader.servedTo = next;
      // The gathering, if it waits, goes on once half its lead is served.
      if (aheadOfReaders() <= kGatheredAhead / 2) served_.notify_one();
      return 0;
    }
  }
}

}  // namespace kestro
