// Asks the kernel to let go of the entries an inode table picks once its
// numbers pass their budget: the kernel otherwise keeps what it was handed
// until memory runs short, and we keep a number for each.
//
// The asking is done by a thread of its own. A request to let go of an
// entry waits for the requests on its folder that are under way (the kernel
// locks the folder), so it must not be made while serving one, nor while
// holding the table, which the requests need; and it must not hold up the
// requests either. The table's lock is held only while a batch of entries
// is picked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/inode_table.h"

namespace kestro {

class EntryReleaser {
 public:
  // Asks the kernel to let go of `name` in folder `parent`; false when it had
  // no such entry.
  using LetGo = std::function<bool(std::uint64_t parent, const std::string& name)>;

  EntryReleaser(InodeTable& table, LetGo letGo);
  EntryReleaser(const EntryReleaser&) = delete;
  EntryReleaser& operator=(const EntryReleaser&) = delete;
  // Stops: waits for the entry being asked for, if any, and asks no more.
  ~EntryReleaser();

  // Stops as the destructor does, from any thread: the kernel lets go of an
  // entry only once the requests under way in its folder are answered, so
  // the requests must still be answered until this returns.
  void finish();

 private:
  void run();

  InodeTable& table_;
  LetGo letGo_;
  std::atomic<bool> stopping_{false};
  std::mutex finishing_;
  std::thread thread_;
};

}  // namespace kestro
