/*
 * Keeps a catalogue's record of how its tags were read in two small tables of the catalogue
 * itself, one for the formats and one for the tag set. Both writers empty their table before
 * inserting, so the matching reader has a single row to look at, and a missing table reads as the
 * default. They open no transaction of their own: only the caller's keeps the emptying and the
 * insert together.
 */
#include "catalogue/formats_read.h"

#include <sqlite3.h>

namespace kestro {
namespace {

constexpr const char* kAllFormatsReading = "all formats";

}  // namespace

bool builtReadingAllFormats(const Connection& connection) {
  Statement reading(connection, "SELECT formats FROM KestroReading");
  // Without the table the SELECT does not prepare, which counts as not read with every format.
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
  // Success is SQLITE_DONE here, not the SQLITE_OK that execute gives.
  return insert.step();
}

TagReading builtTagReading(const Connection& connection) {
  TagReading reading;
  Statement set(connection, "SELECT tags,eachValue,genreAsWritten FROM KestroTagSet");
  if (!set.isPrepared() || set.step() != SQLITE_ROW) return reading;
  // Written by a kestro; one that cannot be read is a set no start asks for.
  std::string problem;
  const auto names = tagListOf(set.columnText(0).value_or(""), &problem);
  reading.tags = names ? *names : std::vector<std::string>{"?"};
  reading.eachValue = set.columnInt(1) != 0;
  reading.genreAsWritten = set.columnInt(2) != 0;
  return reading;
}

int markTagReading(Connection& connection, const TagReading& reading) {
  // The default reading is recorded by having no table, so success is SQLITE_OK on this path but
  // SQLITE_DONE after the insert below; a caller has to accept both.
  if (!reading.widened()) return connection.execute("DROP TABLE IF EXISTS KestroTagSet");
  const int created =
      connection.execute("CREATE TABLE IF NOT EXISTS KestroTagSet (tags TEXT, eachValue INTEGER, genreAsWritten INTEGER)");
  if (created != SQLITE_OK) return created;
  const int emptied = connection.execute("DELETE FROM KestroTagSet");
  if (emptied != SQLITE_OK) return emptied;
  std::string names;
  for (const std::string& name : reading.tagNames()) names += (names.empty() ? "" : ",") + name;
  Statement insert(connection, "INSERT INTO KestroTagSet (tags,eachValue,genreAsWritten) VALUES(?,?,?)");
  insert.bindText(1, names);
  insert.bindInt(2, reading.eachValue ? 1 : 0);
  insert.bindInt(3, reading.genreAsWritten ? 1 : 0);
  return insert.step();
}

}  // namespace kestro
