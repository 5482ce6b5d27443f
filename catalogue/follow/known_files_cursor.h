// The catalogued files with their remembered states, read in key order a
// chunk at a time, for a refresh that goes through them beside its walk of
// the music folder instead of holding all of them at once.
//
// Keys follow the order in which a walk found the files, so a catalogue
// read in key order is, but for the files added since its last rebuild and
// those gone, in the order the walk finds them again: the refresh matches
// the two as it goes (walkOrderLess tells which comes first), and only the
// few out of order are held until the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/sqlite.h"
#include "platform/file_state.h"

namespace kestro {

struct KnownFile {
  long long key = 0;
  std::string dir;   // as the files table has it, ending with a backslash
  std::string name;
  std::optional<FileState> state;  // none for a file catalogued before states were kept
  bool seen = false;               // found by the refresh's walk
};

// Whether the walk of the music folder comes to file `name` in folder `dir`
// before file `otherName` in `otherDir`: entries in the byte order of their
// names, each folder's files and folders together, a folder's whole
// content where its name comes.
bool walkOrderLess(std::string_view dir, std::string_view name, std::string_view otherDir,
                   std::string_view otherName);

class KnownFilesCursor {
 public:
  // Rows read at a time: few enough to be a small part of a refresh's
  // memory, enough that each read costs little per row.
  static constexpr int kChunkRows = 4096;

  explicit KnownFilesCursor(Connection& connection, int chunkRows = kChunkRows);

  // The file at the cursor, or nothing past the last. Between calls the
  // connection may be written to: no statement is left open across them.
  KnownFile* current();
  void advance();
  // SQLite's error, once reading failed (current() is then nothing).
  int failure() const { return failure_; }

 private:
  void readChunk();

  Connection& connection_;
  const int chunkRows_;
  Statement chunk_;
  std::vector<KnownFile> files_;  // the chunk: those before filled_
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
  long long lastKey_ = 0;
  bool end_ = false;
  int failure_ = 0;
};

}  // namespace kestro
