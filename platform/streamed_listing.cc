#include "platform/streamed_listing.h"

#include <cerrno>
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
    names_.clear();
    entries_.clear();
    complete_ = false;
    result_ = 0;
  }
  pendingNames_.clear();
  pending_.clear();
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

void StreamedListing::add(std::string_view name, bool isDirectory) {
  pending_.push_back({pendingNames_.size(), isDirectory});
  pendingNames_.append(name);
  pendingNames_.push_back('\0');
  if (pending_.size() >= kPublishEvery) publish();
}

void StreamedListing::publish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t base = names_.size();
    names_.append(pendingNames_);
    for (const Entry& entry : pending_) entries_.push_back({base + entry.nameStart, entry.isDirectory});
  }
  changed_.notify_all();
  pendingNames_.clear();
  pending_.clear();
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

int StreamedListing::serve(std::size_t offset, const Taker& take) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (std::size_t next = offset;; ++next) {
    changed_.wait(lock, [&] { return complete_ || next < entries_.size(); });
    if (next >= entries_.size()) return next == offset ? result_ : 0;
    if (!take(names_.data() + entries_[next].nameStart, entries_[next].isDirectory, next + 1)) {
      return 0;
    }
  }
}

}  // namespace kestro
