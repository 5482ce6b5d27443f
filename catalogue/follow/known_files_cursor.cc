#include "catalogue/follow/known_files_cursor.h"

#include <sqlite3.h>

#include <algorithm>

#include "catalogue/file_state_table.h"

namespace kestro {
namespace {

// A path's bytes as the walk orders them: the end of a folder's name comes
// before any byte a name can hold, so that "a\x" (in folder "a") comes
// before "a b".
unsigned walkByte(char byte) { return byte == '\\' ? 0U : static_cast<unsigned char>(byte) + 1U; }

}  // namespace

bool walkOrderLess(std::string_view dir, std::string_view name, std::string_view otherDir,
                   std::string_view otherName) {
  const std::size_t size = dir.size() + name.size();
  const std::size_t otherSize = otherDir.size() + otherName.size();
  const auto byteAt = [](std::string_view first, std::string_view second, std::size_t i) {
    return walkByte(i < first.size() ? first[i] : second[i - first.size()]);
  };
  // The folders are usually the same: they are skipped at once.
  const std::size_t shared = std::min(dir.size(), otherDir.size());
  std::size_t i = static_cast<std::size_t>(
      std::mismatch(dir.begin(), dir.begin() + static_cast<std::ptrdiff_t>(shared), otherDir.begin()).first -
      dir.begin());
  for (; i < size && i < otherSize; ++i) {
    const unsigned byte = byteAt(dir, name, i);
    const unsigned otherByte = byteAt(otherDir, otherName, i);
    if (byte != otherByte) return byte < otherByte;
  }
  return size < otherSize;
}

KnownFilesCursor::KnownFilesCursor(Connection& connection, int chunkRows)
    : connection_(connection),
      chunkRows_(chunkRows),
      chunk_(connection,
             "SELECT f.key, f.path, f.filename, s.size, s.modified, s.volume, s.fileIndex "
             "FROM files f LEFT JOIN " +
                 std::string(kFileStateTable) +
                 " s ON s.fileId = f.key WHERE f.key > ? ORDER BY f.key LIMIT " + std::to_string(chunkRows)) {
  if (!chunk_.isPrepared()) {
    failure_ = chunk_.prepareResult();
    end_ = true;
  }
}

KnownFile* KnownFilesCursor::current() {
  if (at_ == filled_ && !end_) readChunk();
  return at_ < filled_ ? &files_[at_] : nullptr;
}

void KnownFilesCursor::advance() {
  if (at_ < filled_) ++at_;
}

void KnownFilesCursor::readChunk() {
  // The files of the chunk before are written over rather than freed: their
  // strings keep their room, so a chunk mostly reads without allocating.
  filled_ = 0;
  at_ = 0;
  // Every column call would take the connection's lock again; held for the
  // chunk, the calls find it theirs already.
  const ConnectionLock lock(connection_);
  chunk_.bindInt(1, lastKey_);
  int result = chunk_.step();
  for (; result == SQLITE_ROW; result = chunk_.step()) {
    if (filled_ == files_.size()) files_.emplace_back();
    KnownFile& file = files_[filled_++];
    file.key = chunk_.columnInt64(0);
    file.dir.assign(chunk_.columnTextView(1).value_or(""));
    file.name.assign(chunk_.columnTextView(2).value_or(""));
    file.state.reset();
    if (chunk_.columnTextView(3)) {
      file.state = FileState{chunk_.columnInt64(3), chunk_.columnInt64(4),
                             static_cast<std::uint64_t>(chunk_.columnInt64(5)),
                             static_cast<std::uint64_t>(chunk_.columnInt64(6))};
    }
    file.seen = false;
    lastKey_ = file.key;
  }
  chunk_.reset();
  // The pages of the chunk are not read again. Given back to the allocator
  // at once, with whatever else the cache holds unchanged, their room serves
  // the next chunk and the refresh's writes, where a cache left to grow
  // takes fresh memory, a page fault each, for every page the refresh reads.
  connection_.releaseMemory();
  if (result != SQLITE_DONE) {
    failure_ = result;
    filled_ = 0;
  }
  if (filled_ < static_cast<std::size_t>(chunkRows_)) end_ = true;
}

}  // namespace kestro
