// The entries of one open directory's listing, gathered by a thread of its
// own while the volume's threads hand them to the kernel by offset. A
// listing of 100,000 files thus reaches the kernel while it is still being
// gathered instead of after, and is still gathered once per open, not once
// per kernel request. A listing of a million entries is held in blocks that
// are added, never moved, so it grows without copying what it holds.
//
// Only a window of a long listing is held: entries before the offset last
// asked for are let go, and the gathering waits while it is far enough ahead
// of what has been served. A walker that holds several folders of a million
// entries open at once (find does) thus costs a few MiB a folder, not tens.
// An offset before the window (a seek back) gathers the listing again up to
// it: the catalogue does not change while mounted, so the entries and their
// offsets are the same.
//
// Several readers (the open handles of one folder) may share a listing,
// each at its own offset: it is gathered once for all of them, held from the
// offset of the slowest, and gathered ahead of the fastest. So handles of
// one folder cost its listing once, however many are open.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_access.h"

namespace kestro {

// What a listing may say of an entry besides its name: its attributes, size
// and times as a find record gives them (times in 100 ns ticks since 1601),
// the file index it shares with its other names (0: none), and the rights
// of the host file it stands for.
struct ListedDetails {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t lastWriteTime = 0;
  std::uint64_t lastAccessTime = 0;
  std::uint64_t fileIndex = 0;
  HostAccess access{};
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
  // started. `gather` is kept to gather again after a seek back.
  void start(std::function<int()> gather);
  bool started() const { return static_cast<bool>(gather_); }
  // Entries gathered so far, whether or not still held.
  std::size_t size();
  // Waits until the gathering has ended; from then on the listing's thread
  // no longer touches it.
  void finishGathering();
  // Ends the gathering early, as no one will read the rest: the add() that
  // learns it throws Abandoned, so `gather` must hold what it holds by RAII
  // and let Abandoned pass.
  void abandonGathering();
  struct Abandoned {};

  // For `gather` only. Details are kept only when every entry of the
  // listing comes with them; `hostFolder` (a number of hostFolderNumber(),
  // 0: none) comes back with the entry, so that a reader may be shown only
  // the entries of some folders. Waits while the listing is far enough
  // ahead of its readers.
  void add(std::string_view name, bool isDirectory, const ListedDetails* details = nullptr,
           std::uint32_t hostFolder = 0);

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
    std::uint32_t hostFolder;      // as added
  };
  using EntryTaker = std::function<bool(const Entry& entry, std::size_t nextOffset)>;
  int serveEntries(std::size_t offset, const EntryTaker& take);

  // Readers of a shared listing: each is served from its own offset, and
  // holds the entries from the offset it last asked for until it is
  // removed. serve() and serveEntries() without a reader serve the first
  // reader, made for them.
  using ReaderId = std::uint64_t;
  ReaderId addReader();
  void removeReader(ReaderId reader);
  int serveEntries(ReaderId reader, std::size_t offset, const EntryTaker& take);
  // As serveEntries(), handing `take` only the entries that `shows` lets
  // through (the others are passed over, as if they were not there). What
  // is passed over before the first entry taken is let go as if served, so
  // a reader shown a few entries of a long listing holds no more of it
  // than one shown all, however far apart they lie.
  using Shows = std::function<bool(const Entry& entry)>;
  int serveEntries(ReaderId reader, std::size_t offset, const Shows& shows, const EntryTaker& take);

 private:
  // Where the name starts among the names; the top bit says "a folder".
  using Slot = std::uint64_t;
  static constexpr Slot kFolderBit = Slot{1} << 63;
  static constexpr std::size_t kNameChunkBytes = std::size_t{1} << 18;

  struct Pending {
    std::size_t nameStart;  // in pendingNames_, each name ended by a NUL
    std::size_t bytes;      // with its NUL
    bool isDirectory;
    std::uint32_t hostFolder;
  };
  // Starts gathering from the first entry, letting go of each one before
  // `heldFrom`.
  void gatherFrom(std::size_t heldFrom);
  // False once the gathering is abandoned. Waits while the listing is far
  // enough ahead of its readers, unless told not to.
  bool publish(bool mayWait = true);
  void end(int result);
  // Under mutex_.
  void letGoBefore(std::size_t offset);
  std::size_t aheadOfReaders() const;
  // The offset from which entries are held: the slowest reader's.
  std::size_t heldFrom() const;
  const char* nameAt(Slot slot) const;
  std::size_t gatheredLocked() const { return first_ + entries_.size(); }

  std::function<int()> gather_;
  std::mutex servingMutex_;
  std::mutex mutex_;
  std::condition_variable gathered_;  // more entries, or the gathering's end
  std::condition_variable served_;    // readers moved on, or the gathering is abandoned
  // Shared, under mutex_. A name never spans two chunks; a slot counts
  // bytes from the first chunk ever added, so letting chunks go keeps it.
  std::deque<std::unique_ptr<char[]>> nameChunks_;
  std::size_t firstChunk_ = 0;  // the number of chunks let go
  std::size_t chunkUsed_ = kNameChunkBytes;
  std::size_t first_ = 0;      // the offset of entries_.front()
  // Held from here while no reader holds anything: where the gathering
  // started to be wanted.
  std::size_t gatheringHeldFrom_ = 0;
  struct Reader {
    bool reading = false;     // has asked for an offset
    std::size_t heldFrom = 0;  // the offset it last asked for
    std::size_t servedTo = 0;  // the furthest offset it was handed
  };
  std::map<ReaderId, Reader> readers_;
  ReaderId nextReader_ = 0;
  std::optional<ReaderId> ownReader_;  // for serve() without a reader
  std::deque<Slot> entries_;
  std::deque<std::uint32_t> hostFolders_;  // one for each of entries_
  std::deque<ListedDetails> details_;
  bool keepsDetails_ = true;
  bool complete_ = true;
  bool abandoned_ = false;
  // Gathered on the caller's thread, which cannot wait for itself.
  bool onCallersThread_ = false;
  int result_ = 0;
  // The gathering thread's own: entries not yet published.
  std::string pendingNames_;
  std::vector<Pending> pending_;
  std::vector<ListedDetails> pendingDetails_;
};

}  // namespace kestro
