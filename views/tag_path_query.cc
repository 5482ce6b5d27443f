#include "views/tag_path_query.h"

#include <sqlite3.h>

#include <optional>
#include <set>
#include <utility>

#include "catalogue/database_wrapper.h"
#include "views/string_tokenizer.h"

namespace kestro {
namespace {

constexpr const char* kTagTablePrefix = "tag_";

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> tagTables() {
  std::vector<std::string> tables;
  Statement list(catalogueConnection(),
                 "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'tag\\_%' "
                 "ESCAPE '\\'");
  while (list.step() == SQLITE_ROW) tables.push_back(list.columnText(0).value_or(""));
  return tables;
}

// The table that holds tag `name`, matched as SQLite matches table names, or
// nothing. Only names that exist in the catalogue ever reach statement text.
std::optional<std::string> tagTableOf(const std::string& name,
                                      const std::vector<std::string>& tables) {
  if (name.empty()) return std::nullopt;
  for (const auto& table : tables) {
    if (equalIgnoringAsciiCase(table, kTagTablePrefix + name)) return table;
  }
  return std::nullopt;
}

std::string quotedIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

TagPathQuery::TagPathQuery(std::string path) {
  StringTokenizer segments(path, 0);
  std::vector<std::string> tables;
  bool tablesRead = false;
  bool matchesNothing = false;
  int segmentCount = 0;
  // Each distinct condition once: repeating a condition changes nothing,
  // and SQLite refuses a statement nested too deep.
  std::set<std::pair<std::string, std::string>> conditions;
  std::vector<std::pair<std::string, std::string>> selections;
  for (std::string token = segments.nextToken("\\"); !token.empty();
       token = segments.nextToken("\\")) {
    const auto equals = token.find('=');
    const std::string name = token.substr(0, equals);
    const std::string valueToFind = equals == std::string::npos ? "" : token.substr(equals + 1);
    pathTags_.emplace(name, name);
    ++segmentCount;
    if (!tablesRead) {
      tables = tagTables();
      tablesRead = true;
    }
    const auto table = tagTableOf(name, tables);
    if (!table) {
      matchesNothing = true;
    } else if (conditions.emplace(*table, valueToFind).second) {
      selections.emplace_back(*table, valueToFind);
    }
  }
  std::string searchSql;
  std::vector<std::string> values;
  auto condition = [&](const std::string& alias, const std::string& valueToFind) {
    if (valueToFind.empty()) return std::string();
    values.push_back(valueToFind);
    return " AND " + alias + ".value=?" + std::to_string(values.size());
  };
  // Each statement yields each file's name and tag list together, instead
  // of a look-up statement per file; a key without a row in `files` comes
  // back with a null name and ends the listing, as a failed look-up would.
  if (pathTags_.empty()) {
    searchSql = "SELECT filename,tags FROM files ORDER BY key";
  } else if (segmentCount == 1 && !selections.empty()) {
    // One segment yields a file once per matching tag row.
    const auto& [table, valueToFind] = selections.front();
    searchSql = "SELECT files.filename,files.tags FROM (SELECT fileId FROM " +
                quotedIdentifier(table) + " AS t WHERE 1" + condition("t", valueToFind) +
                ") AS matches LEFT JOIN files ON files.key=matches.fileId";
  } else if (!selections.empty()) {
    // Two or more segments yield each file once, in key order: the files of
    // one segment, kept where every other segment holds them too. Led by a
    // segment with a value, the statement walks only the few rows of that
    // value instead of intersecting whole tag tables. The order is that of
    // the joining statement itself: SQLite drops the ORDER BY of a subquery
    // inside a join. With the tag indexes it costs no sort.
    std::size_t lead = 0;
    while (lead + 1 < selections.size() && selections[lead].second.empty()) ++lead;
    searchSql = "SELECT files.filename,files.tags FROM " +
                quotedIdentifier(selections[lead].first) +
                " AS t LEFT JOIN files ON files.key=t.fileId WHERE 1" +
                condition("t", selections[lead].second);
    for (std::size_t i = 0; i < selections.size(); ++i) {
      if (i == lead) continue;
      searchSql += " AND EXISTS (SELECT 1 FROM " + quotedIdentifier(selections[i].first) +
                   " AS o WHERE o.fileId=t.fileId" + condition("o", selections[i].second) + ")";
    }
    searchSql += " GROUP BY t.fileId ORDER BY t.fileId";
  }
  if (!matchesNothing) {
    fileQuery_ = Statement(catalogueConnection(), searchSql);
    for (std::size_t i = 0; i < values.size(); ++i) {
      fileQuery_.bindText(static_cast<int>(i + 1), values[i]);
    }
  }
  cursor_ = seenTags_.cend();
}

std::string TagPathQuery::nextFile() {
  if (fileQuery_.step() != SQLITE_ROW) return {};
  std::optional<std::string> name = fileQuery_.columnText(0);
  if (!name) return {};
  // Most files carry the same list as the one before, which adds nothing.
  const std::string_view tagList = fileQuery_.columnTextView(1).value_or("");
  if (tagList != lastTagList_) collectTags(std::string(tagList));
  return *name;
}

void TagPathQuery::collectTags(const std::string& tagList) {
  if (tagList == lastTagList_) return;
  lastTagList_ = tagList;
  StringTokenizer names(tagList, 0);
  for (std::string name = names.nextToken(","); !name.empty(); name = names.nextToken(",")) {
    if (name != "(null)") seenTags_.emplace(name, name);
  }
}

std::string TagPathQuery::firstDirectory() {
  cursor_ = seenTags_.cbegin();
  return nextDirectory();
}

std::string TagPathQuery::nextDirectory() {
  while (cursor_ != seenTags_.cend() && pathTags_.count(cursor_->first) != 0) ++cursor_;
  if (cursor_ == seenTags_.cend()) return {};
  return (cursor_++)->first;
}

}  // namespace kestro
