#include "catalogue/catalogue_check.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <set>

namespace kestro {
namespace {

bool isLocked(int result) { return result == SQLITE_BUSY || result == SQLITE_LOCKED; }

// Whether the file open on `connection` starts with SQLite's own header.
bool beginsAsADatabase(const Connection& connection) {
  const char* file = sqlite3_db_filename(connection.handle(), "main");
  if (file == nullptr || *file == '\0') return false;
  static const char kHeader[] = "SQLite format 3";  // and its terminating zero
  char start[sizeof kHeader] = {};
  std::ifstream in(file, std::ios::binary);
  return in.read(start, sizeof start) && std::memcmp(start, kHeader, sizeof kHeader) == 0;
}

}  // namespace

CatalogueCheck checkCatalogue(const Connection& connection, int currentVersion,
                              const std::vector<std::string>& tagNames) {
  // Table names compare without letter case in SQLite; ours are lower case.
  Statement tables(connection, "SELECT lower(name) FROM sqlite_master WHERE type='table'");
  std::set<std::string> tableNames;
  int result = tables.isPrepared() ? tables.step() : tables.prepareResult();
  for (; result == SQLITE_ROW; result = tables.step()) tableNames.insert(tables.columnText(0).value_or(""));
  if (isLocked(result)) return {CatalogueState::kLocked, ""};
  // Not a database, or one too damaged to list its tables: nothing shows it
  // is ours, so it is not ours to delete; but one that begins as every
  // SQLite database does is called damaged, which it is.
  if (result != SQLITE_DONE) {
    const CatalogueState state =
        beginsAsADatabase(connection) ? CatalogueState::kUnreadable : CatalogueState::kForeign;
    return {state, connection.lastError()};
  }
  if (tableNames.empty()) return {CatalogueState::kEmpty, ""};
  if (tableNames.count("kestroconfig") == 0) return {CatalogueState::kForeign, "no table KestroConfig"};

  Statement versions(connection, "SELECT version FROM KestroConfig");
  std::string held;
  bool current = false;
  result = versions.isPrepared() ? versions.step() : versions.prepareResult();
  for (; result == SQLITE_ROW; result = versions.step()) {
    current |= versions.columnInt(0) == currentVersion;
    if (held.empty()) held = versions.columnText(0).value_or("NULL");
  }
  if (isLocked(result)) return {CatalogueState::kLocked, ""};
  if (result != SQLITE_DONE) return {CatalogueState::kOtherVersion, "an unreadable version"};
  if (!current && held.empty() && tableNames.count("files") != 0) {
    // What a rebuild leaves when the music folder could not be listed: no
    // version and no file. It said so then, and is simply built again.
    Statement anyFile(connection, "SELECT 1 FROM files LIMIT 1");
    result = anyFile.isPrepared() ? anyFile.step() : anyFile.prepareResult();
    if (isLocked(result)) return {CatalogueState::kLocked, ""};
    if (result == SQLITE_DONE) return {CatalogueState::kEmpty, ""};
  }
  if (!current) return {CatalogueState::kOtherVersion, held.empty() ? "no version" : "version " + held};

  if (tableNames.count("files") == 0) return {CatalogueState::kDamaged, "no table files"};
  // A tag's table exists once a file has that tag, so a missing one is
  // damage only when some file names the tag. Only then are the files read
  // (a search that stops at the first such file).
  for (const std::string& tagName : tagNames) {
    if (tableNames.count("tag_" + tagName) != 0) continue;
    Statement naming(connection, "SELECT 1 FROM files WHERE instr(',' || tags || ',', ?) > 0 LIMIT 1");
    const std::string pattern = "," + tagName + ",";
    naming.bindTextInPlace(1, pattern);
    result = naming.isPrepared() ? naming.step() : naming.prepareResult();
    if (isLocked(result)) return {CatalogueState::kLocked, ""};
    if (result == SQLITE_ROW) {
      return {CatalogueState::kDamaged, "no table tag_" + tagName + ", though its files have that tag"};
    }
    if (result != SQLITE_DONE) return {CatalogueState::kDamaged, connection.lastError()};
  }
  return {CatalogueState::kCurrent, ""};
}

}  // namespace kestro
