#include "views/unique_file_names.h"

#include <sqlite3.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/database_wrapper.h"
#include "views/tag_path_query.h"

namespace kestro {
namespace {

struct FileNameIndex {
  // The lowest key of each catalogued name.
  std::unordered_map<std::string, long long> firstKeyOfName;
  // Tag names in lower case.
  std::unordered_set<std::string> tagNames;
};

FileNameIndex& fileNameIndex() {
  static FileNameIndex index;
  return index;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Where a name's extension starts: its last dot, unless that is the first
// character (".hidden" has none); the name's size when there is none.
std::size_t extensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// The key of a " [digits]" that ends the part before the extension.
std::optional<long long> keySuffix(std::string_view name) {
  const std::string_view stem = name.substr(0, extensionStart(name));
  if (stem.size() < 4 || stem.back() != ']') return std::nullopt;
  const std::size_t open = stem.rfind(" [");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  long long key = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    key = key * 10 + (c - '0');
  }
  return key;
}

bool keepsPlainName(long long key, const std::string& name) {
  const FileNameIndex& index = fileNameIndex();
  const auto first = index.firstKeyOfName.find(name);
  return first != index.firstKeyOfName.end() && first->second == key &&
         index.tagNames.count(lowerAscii(name)) == 0 && !keySuffix(name);
}

}  // namespace

void indexFileNames() {
  FileNameIndex index;
  Statement files(catalogueConnection(), "SELECT key,filename FROM files ORDER BY key");
  while (files.step() == SQLITE_ROW) {
    index.firstKeyOfName.emplace(files.columnText(1).value_or(""), files.columnInt64(0));
  }
  for (const std::string& table : tagTables()) {
    index.tagNames.insert(lowerAscii(table.substr(4)));
  }
  fileNameIndex() = std::move(index);
}

std::string uniqueFileName(long long key, const std::string& name) {
  if (keepsPlainName(key, name)) return name;
  const std::size_t extension = extensionStart(name);
  return name.substr(0, extension) + " [" + std::to_string(key) + "]" + name.substr(extension);
}

std::optional<long long> keyOfUniqueFileName(const std::string& listedName) {
  if (const auto key = keySuffix(listedName)) return key;
  const FileNameIndex& index = fileNameIndex();
  const auto first = index.firstKeyOfName.find(listedName);
  if (first == index.firstKeyOfName.end()) return std::nullopt;
  return first->second;
}

}  // namespace kestro
