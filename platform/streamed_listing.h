// The entries of one open directory's listing, gathered by a thread of its
// own while the volume's threads hand them to the kernel by offset. A
// listing of 100,000 files thus reaches the kernel while it is still being
// gathered instead of after, and is still gathered once per open, not once
// per kernel request.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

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
  // Waits until the gathering has ended; from then on the listing's thread
  // no longer touches it.
  void finishGathering();

  // For `gather` only.
  void add(std::string_view name, bool isDirectory);

  // Hands the entries from `offset` on to `take` (name, whether a folder,
  // offset of the entry after it), each as soon as it is gathered, until
  // `take` returns false or the listing ends. Returns the gathering's error
  // when it failed and nothing was left to hand over, else 0.
  using Taker = std::function<bool(const char* name, bool isDirectory, std::size_t nextOffset)>;
  int serve(std::size_t offset, const Taker& take);

 private:
  struct Entry {
    std::size_t nameStart;
    bool isDirectory;
  };
  void publish();
  void end(int result);

  std::mutex mutex_;
  std::condition_variable changed_;
  // Shared, under mutex_.
  std::string names_;
  std::vector<Entry> entries_;
  bool complete_ = true;
  int result_ = 0;
  // The gathering thread's own: entries not yet published.
  std::string pendingNames_;
  std::vector<Entry> pending_;

  bool started_ = false;
};

}  // namespace kestro
