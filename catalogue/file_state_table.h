// The table where the catalogue remembers the state (platform/file_state.h)
// each file had when its tags were read, one row per `files` key, so that a
// refresh tells the files that changed without opening any. A table of its
// own: the catalogue's other tables keep their schema, and a catalogue
// without it is still current.
#pragma once

#include <optional>

#include "catalogue/sqlite.h"
#include "platform/file_state.h"

namespace kestro {

inline constexpr const char* kFileStateTable = "KestroFileState";
inline constexpr const char* kCreateFileStateTableSql =
    "CREATE TABLE KestroFileState (fileId INTEGER PRIMARY KEY, size INTEGER, modified INTEGER, "
    "volume INTEGER, fileIndex INTEGER)";

// Writes the state of file `key`, replacing what was remembered; with no
// state, forgets it, so that the file is read again next time.
class FileStateWriter {
 public:
  explicit FileStateWriter(const Connection& connection);
  // SQLite's result of the write.
  int write(long long key, const std::optional<FileState>& state);

 private:
  Statement replace_;
  Statement forget_;
};

}  // namespace kestro
