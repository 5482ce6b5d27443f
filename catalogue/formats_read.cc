#include "catalogue/formats_read.h"

#include <sqlite3.h>

namespace kestro {
namespace {

constexpr const char* kAllFormatsReading = "all formats";

}  // namespace

bool builtReadingAllFormats(const Connection& connection) {
  Statement reading(connection, "SELECT formats FROM KestroReading");
  if (!reading.isPrepared()) return false;
  return reading.step() == SQLITE_ROW && reading.columnText(0).value_or("") == kAllFormatsReading;
}

int markReadingAllFormats(Connection& connection) {
  // A catalogue switched over by a refresh had no such table.
  const int created = connection.execute("CREATE TABLE IF NOT EXISTS KestroReading (formats TEXT)");
  if (created != SQLITE_OK) return created;
  const int emptied = connection.execute("DELETE FROM KestroReading");
  if (emptied != SQLITE_OK) return emptied;
  Statement insert(connection, "INSERT INTO KestroReading (formats) VALUES(?)");
  insert.bindTextInPlace(1, kAllFormatsReading);
  return insert.step();
}

}  // namespace kestro
