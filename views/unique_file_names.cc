#include "views/unique_file_names.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/database_wrapper.h"
#include "views/tag_path_query.h"

namespace kestro {
namespace {

// A name stands in the index as a 64-bit hash of its bytes: at a million
// files the index takes 16 bytes a name instead of a hash map's hundred.
// Two names of one hash (about one chance in 10^7 at a million names) share
// one lowest key, so the other name's files all get their key suffix: still
// one name per file, the same in every listing.
struct FirstKey {
  std::uint64_t nameHash;
  long long key;
  bool operator<(const FirstKey& other) const {
    return nameHash != other.nameHash ? nameHash < other.nameHash : key < other.key;
  }
};

struct FileNameIndex {
  // The lowest key of each catalogued name, ordered by hash.
  std::vector<FirstKey> firstKeys;
  // Tag names in lower case.
  std::unordered_set<std::string> tagNames;

  std::optional<long long> firstKeyOf(std::string_view name) const {
    const FirstKey wanted{hashOf(name), std::numeric_limits<long long>::min()};
    const auto found = std::lower_bound(firstKeys.begin(), firstKeys.end(), wanted);
    if (found == firstKeys.end() || found->nameHash != wanted.nameHash) return std::nullopt;
    return found->key;
  }

  // FNV-1a, then mixed so that similar names spread over the whole range.
  static std::uint64_t hashOf(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : name) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ull;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
  }
};

FileNameIndex& fileNameIndex() {
  static FileNameIndex index;
  return index;
}

// Taken shared by every look at the index and alone only to put a new one
// in its place, which is built beside it: a catalogue that changes while
// mounted is indexed again while listings go on.
std::shared_mutex& fileNameIndexMutex() {
  static std::shared_mutex mutex;
  return mutex;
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
  return index.firstKeyOf(name) == key && index.tagNames.count(lowerAscii(name)) == 0 &&
         !keySuffix(name);
}

}  // namespace

void indexFileNames() {
  FileNameIndex index;
  Statement files(catalogueConnection(), "SELECT key,filename FROM files ORDER BY key");
  while (files.step() == SQLITE_ROW) {
    index.firstKeys.push_back(
        {FileNameIndex::hashOf(files.columnTextView(1).value_or("")), files.columnInt64(0)});
  }
  std::sort(index.firstKeys.begin(), index.firstKeys.end());
  // The first of each hash has the lowest key.
  index.firstKeys.erase(
      std::unique(index.firstKeys.begin(), index.firstKeys.end(),
                  [](const FirstKey& a, const FirstKey& b) { return a.nameHash == b.nameHash; }),
      index.firstKeys.end());
  index.firstKeys.shrink_to_fit();
  for (const std::string& table : tagTables()) {
    index.tagNames.insert(lowerAscii(table.substr(4)));
  }
  std::unique_lock<std::shared_mutex> replacing(fileNameIndexMutex());
  fileNameIndex() = std::move(index);
}

std::string uniqueFileName(long long key, const std::string& name) {
  bool plain;
  {
    std::shared_lock<std::shared_mutex> looking(fileNameIndexMutex());
    plain = keepsPlainName(key, name);
  }
  if (plain) return name;
  const std::size_t extension = extensionStart(name);
  return name.substr(0, extension) + " [" + std::to_string(key) + "]" + name.substr(extension);
}

std::optional<long long> keyOfUniqueFileName(const std::string& listedName) {
  if (const auto key = keySuffix(listedName)) return key;
  std::shared_lock<std::shared_mutex> looking(fileNameIndexMutex());
  return fileNameIndex().firstKeyOf(listedName);
}

}  // namespace kestro
