#include "platform/linux/entry_releaser.h"

#include <utility>
#include <vector>

namespace kestro {

EntryReleaser::EntryReleaser(InodeTable& table, LetGo letGo)
    : table_(table), letGo_(std::move(letGo)), thread_([this] { run(); }) {}

EntryReleaser::~EntryReleaser() { finish(); }

void EntryReleaser::finish() {
  std::lock_guard<std::mutex> lock(finishing_);
  stopping_ = true;
  table_.stopAwaiting();
  if (thread_.joinable()) thread_.join();
}

void EntryReleaser::run() {
  // Small batches: the forgets of one batch reach the table while the next
  // is picked, so it asks for little more than it needs.
  constexpr std::size_t kBatch = 64;
  std::vector<InodeTable::Release> batch;
  while (table_.awaitExcess()) {
    batch.clear();
    const bool more = table_.takeReleases(kBatch, batch);
    for (const InodeTable::Release& release : batch) {
      if (stopping_) return;
      table_.released(release, letGo_(release.parent, release.name));
    }
    if (!more) table_.settle();
  }
}

}  // namespace kestro
