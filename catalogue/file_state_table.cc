/*
 * Prepares a replacing insert and a delete once, then runs one of them per call on the caller's
 * connection, inside whatever transaction is open there.
 */
#include "catalogue/file_state_table.h"

#include <sqlite3.h>

namespace kestro {

FileStateWriter::FileStateWriter(const Connection& connection)
    : replace_(connection,
               "INSERT OR REPLACE INTO KestroFileState (fileId,size,modified,volume,fileIndex) "
               "VALUES(?,?,?,?,?)"),
      forget_(connection, "DELETE FROM KestroFileState WHERE fileId=?") {}

int FileStateWriter::write(long long key, const std::optional<FileState>& state) {
  Statement& statement = state ? replace_ : forget_;
  statement.bindInt(1, key);
  if (state) {
    statement.bindInt(2, state->size);
    statement.bindInt(3, state->modified);
    // SQLite keeps 64 signed bits; the identity's bits are kept as they are.
    statement.bindInt(4, static_cast<long long>(state->volume));
    statement.bindInt(5, static_cast<long long>(state->index));
  }
  // Success is SQLITE_DONE, not SQLITE_OK, even when the key to forget has no row; it is kept
  // before the reset readies the statement for reuse.
  const int result = statement.step();
  statement.reset();
  return result;
}

}  // namespace kestro
