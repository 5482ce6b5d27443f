// The entries of one open directory's listing, gathered by a thread of its
// own while the volume's threads hand them to the kernel by offset. A
// listing of 100,000 files thus reaches the kernel while it is still being
// gathered instead of after, and is still gathered once per open, not once
// per kernel request. A listing of a million entries is held in blocks that
// are added, never moved, so it grows without copying what it holds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

// What a listing may say of an entry besides its name: its attributes, size
// and times as a find record gives them (times in 100 ns ticks since 1601).
struct ListedDetails {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t lastWriteTime = 0;
  std::uint64_t lastAccessTime = 0;
};

class StreamedListing {
 public:
  StreamedListing() = default;
  ~StreamedListing();
  StreamedListing(const StreamedListing&) = delete;
  StreamedListing& operator=(const StreamedListing&) = delete;

  // Gathers the listing anew: `gather` calls add() for each entry and
  // returns 0 or a negative errno. It runs on a thread of its own, which
  // ends and is released as soon as the gathering ends (an open directory
  // keeps no finished thread), or on the caller's when no thread can be
  // started.
  void start(std::function<int()> gather);
  bool started() const { return started_; }
  // Entries gathered so far.
  std::size_t size();
  // Waits until the gathering has ended; from then on the listing's thread
  // no longer touches it.
  void finishGathering();

  // For `gather` only. Details are kept only when every entry of the
  // listing comes with them.
  void add(std::string_view name, bool isDirectory, const ListedDetails* details = nullptr);

  // Hands the entries from `offset` on to `take` (name, whether a folder,
  // offset of the entry after it), each as soon as it is gathered, until
  // `take` returns false or the listing ends. Returns the gathering's error
  // when it failed and nothing was left to hand over, else 0.
  using Taker = std::function<bool(const char* name, bool isDirectory, std::size_t nextOffset)>;
  int serve(std::size_t offset, const Taker& take);

  struct Entry {
    const char* name;
    bool isDirectory;
    const ListedDetails* details;  // null when the listing keeps none
  };
  using EntryTaker = std::function<bool(const Entry& entry, std::size_t nextOffset)>;
  int serveEntries(std::size_t offset, const EntryTaker& take);

 private:
  // Where the name starts among the names; the top bit says "a folder".
  using Slot = std::uint64_t;
  static constexpr Slot kFolderBit = Slot{1} << 63;
  static constexpr std::size_t kNameChunkBytes = std::size_t{1} << 18;

  struct Pending {
    std::size_t nameStart;  // in pendingNames_, each name ended by a NUL
    std::size_t bytes;      // with its NUL
    bool isDirectory;
  };
  void publish();
  void end(int result);
  const char* nameAt(Slot slot) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Shared, under mutex_. A name never spans two chunks.
  std::vector<std::unique_ptr<char[]>> nameChunks_;
  std::size_t chunkUsed_ = kNameChunkBytes;
  std::deque<Slot> entries_;
  std::deque<ListedDetails> details_;
  bool keepsDetails_ = true;
  bool complete_ = true;
  int result_ = 0;
  // The gathering thread's own: entries not yet published.
  std::string pendingNames_;
  std::vector<Pending> pending_;
  std::vector<ListedDetails> pendingDetails_;

  bool started_ = false;
};

}  // namespace kestro
