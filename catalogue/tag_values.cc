/*
 * Looks up one tag's values in a catalogue file, each with the number of files that carry it.
 * Three checks come first, and each fills `problem` and returns early when it fails: the file must
 * open read-only, its schema version must be current, and one of its tables must match the tag
 * name. Only then is that table queried, so `values` stays empty whenever `problem` is set.
 */
#include "catalogue/tag_values.h"

#include <sqlite3.h>

#include <algorithm>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_reader.h"
#include "catalogue/database_wrapper.h"
#include "text/text.h"

namespace kestro {
namespace {

constexpr const char* kTagTablePrefix = "tag_";

// Changes only the bytes A to Z; the bytes of non-ASCII UTF-8 letters pass through as they are.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

TagValues tagValuesOf(const std::string& catalogueFile, const std::string& tagName) {
  TagValues answer;
  Connection catalogue;
  if (catalogue.openForReading(catalogueFile) != SQLITE_OK) {
    answer.problem = catalogueFile == kDefaultCatalogueFile
                         ? "there is no catalogue (" + catalogueFile +
                               ") here yet: start kestro here once to build it"
                         : "there is no catalogue " + catalogueFile +
                               " yet: mount with the same --music or --catalogue once to build it";
    return answer;
  }
  // Without a KestroConfig table the statement is not prepared and step() answers SQLITE_MISUSE,
  // so `current` stays false and the file is reported as not current.
  Statement version(catalogue, "SELECT version FROM KestroConfig");
  bool current = false;
  while (version.step() == SQLITE_ROW) current = current || version.columnInt(0) == kSchemaVersion;
  if (!current) {
    answer.problem = catalogueFile + " is not a current catalogue: start kestro here once to build it";
    return answer;
  }
  // Only a table the catalogue has reaches the statement's text.
  const std::string wanted = kTagTablePrefix + lowerAscii(tagName);
  std::string table;
  std::vector<std::string> tables = tagTables(catalogue);
  // Sorted so that the tags listed in the message below come in a fixed order.
  std::sort(tables.begin(), tables.end());
  std::string known;
  for (const std::string& name : tables) {
    // Both sides are lowered to compare, but the table's own spelling is kept: "Artist" becomes
    // "tag_artist" and would match a table "tag_Artist".
    if (lowerAscii(name) == wanted) table = name;
    known += (known.empty() ? "" : ", ") + name.substr(std::string(kTagTablePrefix).size());
  }
  if (table.empty()) {
    answer.problem = "no file in the catalogue has the tag \"" + tagName + "\"" +
                     (known.empty() ? std::string(" (no file has any tag)")
                                    : " (the tags there are: " + known + ")");
    return answer;
  }
  // DISTINCT counts a file once for a value, even when several rows pair the two.
  Statement values(catalogue, formatString("SELECT value, count(DISTINCT fileId) FROM \"%s\" "
                                           "GROUP BY value ORDER BY value",
                                           table.c_str()));
  while (values.step() == SQLITE_ROW) {
    answer.values.push_back({values.columnText(0).value_or(""), values.columnInt64(1)});
  }
  return answer;
}

}  // namespace kestro
