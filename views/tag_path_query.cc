#include "views/tag_path_query.h"

#include <sqlite3.h>

#include <optional>
#include <set>
#include <utility>

#include "catalogue/database_wrapper.h"
#include "views/string_tokenizer.h"
#include "views/tag_value_paths.h"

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

std::vector<std::string> tagTables() { return tagTables(catalogueConnection()); }

bool isTagSegment(const std::string& segment) {
  CatalogueReader reader;
  return tagTableOf(segment.substr(0, segment.find('=')), reader.tagTables()).has_value();
}

TagPathQuery::TagPathQuery(std::string path) : TagPathQuery(std::move(path), -1, nullptr) {}

TagPathQuery::TagPathQuery(std::string path, long long onlyFile)
    : TagPathQuery(std::move(path), onlyFile, nullptr) {}

TagPathQuery::TagPathQuery(std::string path, const std::string& onlyName)
    : TagPathQuery(std::move(path), -1, &onlyName) {}

TagPathQuery::TagPathQuery(std::string path, long long onlyFile, const std::string* onlyName) {
  StringTokenizer segments(path, 0);
  const std::vector<std::string>* tables = nullptr;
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
    const std::string valueToFind =
        equals == std::string::npos ? "" : valueFromPath(token.substr(equals + 1));
    pathTags_.emplace(name, name);
    ++segmentCount;
    if (tables == nullptr) tables = &reader_.tagTables();
    const auto table = tagTableOf(name, *tables);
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
  // Key parameters are numbered after every value's.
  const std::string onlyFileParameter = "?" + std::to_string(selections.size() + 1);
  const auto narrowed = [&](const std::string& column) {
    return onlyFile < 0 ? std::string() : " AND " + column + "=" + onlyFileParameter;
  };
  // A name narrows the joined row of `files`, after every key parameter.
  const std::string onlyNameParameter = "?" + std::to_string(selections.size() + 2);
  const auto named = [&](const std::string& column) {
    return onlyName == nullptr ? std::string() : " AND " + column + "=" + onlyNameParameter;
  };
  // Each statement yields each file's name, tag list, key and folder
  // together, instead of a look-up statement per file; a key without a row
  // in `files` comes back with a null name and ends the listing, as a failed
  // look-up would.
  if (pathTags_.empty()) {
    searchSql =
        "SELECT filename,tags,key,path FROM files WHERE 1" + narrowed("key") + named("filename") +
        " ORDER BY key";
  } else if (segmentCount == 1 && !selections.empty()) {
    // One segment yields a file once per matching tag row: once, where a
    // file has one row per tag and value. A catalogue of every value has
    // several rows of one tag for a file, which a segment without a value
    // would yield as often.
    const auto& [table, valueToFind] = selections.front();
    const bool eachFileOnce = valueToFind.empty() && holdsEveryValue();
    searchSql = "SELECT files.filename,files.tags,files.key,files.path FROM (SELECT fileId FROM " +
                quotedIdentifier(table) + " AS t WHERE 1" + condition("t", valueToFind) +
                narrowed("t.fileId") + (eachFileOnce ? " GROUP BY t.fileId" : "") +
                ") AS matches LEFT JOIN files ON files.key=matches.fileId" +
                (onlyName == nullptr ? "" : " WHERE 1" + named("files.filename"));
  } else if (!selections.empty()) {
    // Two or more segments yield each file once, in key order: the files of
    // one segment, kept where every other segment holds them too. Led by a
    // segment with a value, the statement walks only the few rows of that
    // value instead of intersecting whole tag tables. The order is that of
    // the joining statement itself: SQLite drops the ORDER BY of a subquery
    // inside a join. With the tag indexes it costs no sort.
    std::size_t lead = 0;
    while (lead + 1 < selections.size() && selections[lead].second.empty()) ++lead;
    searchSql = "SELECT files.filename,files.tags,files.key,files.path FROM " +
                quotedIdentifier(selections[lead].first) +
                " AS t LEFT JOIN files ON files.key=t.fileId WHERE 1" +
                condition("t", selections[lead].second) + narrowed("t.fileId") +
                named("files.filename");
    for (std::size_t i = 0; i < selections.size(); ++i) {
      if (i == lead) continue;
      searchSql += " AND EXISTS (SELECT 1 FROM " + quotedIdentifier(selections[i].first) +
                   " AS o WHERE o.fileId=t.fileId" + condition("o", selections[i].second) + ")";
    }
    searchSql += " GROUP BY t.fileId ORDER BY t.fileId";
  }
  if (!matchesNothing) {
    fileQuery_ = &reader_.statement(searchSql);
    for (std::size_t i = 0; i < values.size(); ++i) {
      fileQuery_->bindText(static_cast<int>(i + 1), values[i]);
    }
    if (onlyFile >= 0) fileQuery_->bindInt(static_cast<int>(selections.size() + 1), onlyFile);
    if (onlyName != nullptr) fileQuery_->bindText(static_cast<int>(selections.size() + 2), *onlyName);
  }
  cursor_ = seenTags_.cend();
}

bool TagPathQuery::holdsEveryValue() {
  Statement& set = reader_.statement("SELECT eachValue FROM KestroTagSet");
  return set.isPrepared() && set.step() == SQLITE_ROW && set.columnInt(0) != 0;
}

std::string TagPathQuery::nextFile() {
  const std::optional<std::string_view> name = stepToNextFile();
  return name ? std::string(*name) : std::string();
}

std::optional<std::string_view> TagPathQuery::nextFileView() { return stepToNextFile(); }

std::string_view TagPathQuery::fileFolderView() const {
  return fileQuery_ != nullptr ? fileQuery_->columnTextView(3).value_or("") : std::string_view();
}

std::optional<CataloguedFile> TagPathQuery::nextCataloguedFile() {
  const std::optional<std::string_view> name = stepToNextFile();
  if (!name) return std::nullopt;
  return CataloguedFile{fileQuery_->columnInt64(2), std::string(*name),
                        fileQuery_->columnText(3).value_or("")};
}

// A listing of a million files reads only what it hands on: the name, and
// the tag list for the folders.
std::optional<std::string_view> TagPathQuery::stepToNextFile() {
  if (fileQuery_ == nullptr || fileQuery_->step() != SQLITE_ROW) return std::nullopt;
  const std::optional<std::string_view> name = fileQuery_->columnTextView(0);
  if (!name || name->empty()) return std::nullopt;
  // Most files carry the same list as the one before, which adds nothing.
  const std::string_view tagList = fileQuery_->columnTextView(1).value_or("");
  if (tagList != lastTagList_) collectTags(std::string(tagList));
  return name;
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
