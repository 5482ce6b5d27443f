// Lists, on threads of its own, the folders a walk of the music folder is
// about to enter, so that the look at every file's state, which is most of
// the time of a walk that reads no tags, is spread over the cores.
//
// The walk says where it starts; the threads follow the walk's own rule of
// which subfolders it enters, list the folders in the order the walk will
// enter them, and stop when a bounded number of listings wait to be taken,
// so memory stays small however large the music folder. take() hands over
// a listing made ahead, or makes it on the spot when no thread has started
// it.
//
// A listing made ahead is as current as one made when the walk gets there:
// a walk never sees the music folder at one instant either.
//
// start() and take() are called by one thread, the walk's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_listing.h"

namespace kestro {

class FolderPrefetch {
 public:
  // The order in which the walk enters folders: each folder's place among
  // its parent's subfolders, from the top.
  using WalkOrder = std::vector<std::uint32_t>;

  struct Listed {
    std::optional<FolderListing> listing;
    int error = 0;  // errno, when there is no listing
  };

  // Whether the walk enters subfolder `entry` of `folder` (at `depth` below
  // the music folder), inside the folders of `descentPath`.
  using EntersRule = std::function<bool(const std::string& folder, int depth, const FolderEntry& entry,
                                        const std::vector<FolderIdentity>& descentPath)>;

  // Entries of listings made ahead and not yet taken: enough for the
  // threads to go on while the walk is held up (by the catalogue it reads
  // first, say), few enough (a few MiB) to be a small part of a walk's
  // memory.
  static constexpr std::size_t kEntriesAhead = 64 * 1024;

  FolderPrefetch(int threads, EntersRule enters, std::size_t entriesAhead = kEntriesAhead);
  ~FolderPrefetch();
  FolderPrefetch(const FolderPrefetch&) = delete;
  FolderPrefetch& operator=(const FolderPrefetch&) = delete;

  // The walk starts at `windowsFolder`, `depth` below the music folder,
  // inside the folders of `descentPath`.
  void start(const std::string& windowsFolder, int depth, std::vector<FolderIdentity> descentPath);
  // The listing of `windowsFolder`, with every entry's state; `identity`
  // is the folder's as the walk found it in the folder above, if it did.
  Listed take(const std::string& windowsFolder, const std::optional<FolderIdentity>& identity);

 private:
  struct Item {
    std::string folder;
    std::optional<FolderIdentity> identity;  // as the folder above gave it
    int depth = 0;
    std::vector<FolderIdentity> descentPath;
    bool started = false;
    bool done = false;
    Listed listed;
  };

  void listAhead();
  // With the lock held.
  void expect(const std::string& windowsFolder, const std::optional<FolderIdentity>& identity, WalkOrder order,
              int depth, std::vector<FolderIdentity> descentPath);
  void expectSubfolders(const Item& item, const WalkOrder& order);
  // Whether a waiting thread would find something to list.
  bool threadHasWork() const;

  const EntersRule enters_;
  const std::size_t entriesAheadAtMost_;
  std::mutex mutex_;
  std::condition_variable work_;   // something to list, or the end
  std::condition_variable ready_;  // a listing is done
  std::map<WalkOrder, Item> items_;
  std::set<WalkOrder> notStarted_;
  std::map<std::string, WalkOrder> orderOf_;
  std::size_t entriesAhead_ = 0;  // in listings done and not yet taken
  int idleThreads_ = 0;
  const Item* awaited_ = nullptr;  // what take() waits for
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kestro
