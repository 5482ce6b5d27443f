#include "views/unique_file_names.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalogue/database_wrapper.h"
#include "views/tag_path_query.h"

namespace kestro {
namespace {

// Longer names are refused by Linux (NAME_MAX) and do not fit Windows'
// cFileName; a folder suffix that would pass it gives way to the hash.
constexpr std::size_t kLongestListedName = 255;
// Between folder names in a suffix: "Intro (Abba - Gold).mp3" reads as the
// usual "artist - album".
constexpr std::string_view kPartSeparator = " - ";
// Rounds of giving up clashing names. Each round needs a clash of 64-bit
// hashes or a folder named like another file's suffix, so the last rounds
// are never reached; the bound only makes the end certain.
constexpr int kMostRounds = 64;

// FNV-1a, then mixed so that similar names spread over the whole range.
std::uint64_t hashOf(std::string_view text, std::uint64_t seed = 0) {
  std::uint64_t hash = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

// A listed name stands in the index as a 64-bit hash of its bytes: at a
// million files the index takes 16 bytes a name instead of a hash map's
// hundred. Two names of one hash are treated as one name that clashes.
struct NameClaim {
  std::uint64_t listedHash;
  long long key;
  bool operator<(const NameClaim& other) const {
    return listedHash != other.listedHash ? listedHash < other.listedHash : key < other.key;
  }
};

// A file listed with a suffix. Level 1 up to the number of its folder's
// parts takes that many parts from the end of the folder path; a higher
// level takes the hash of the file's path, salted with how much higher.
struct SuffixedFile {
  long long key;
  std::uint32_t level;
  bool operator<(const SuffixedFile& other) const { return key < other.key; }
};

struct FileNameIndex {
  // Every file's listed name, ordered by hash.
  std::vector<NameClaim> claims;
  // The files not listed under their own name, ordered by key.
  std::vector<SuffixedFile> suffixed;

  std::optional<std::uint32_t> levelOf(long long key) const {
    const auto found = std::lower_bound(suffixed.begin(), suffixed.end(), SuffixedFile{key, 0});
    if (found == suffixed.end() || found->key != key) return std::nullopt;
    return found->level;
  }
};

std::mutex indexMutex;
std::shared_ptr<const FileNameIndex> currentIndex;

std::shared_ptr<const FileNameIndex> indexInUse() {
  std::lock_guard<std::mutex> lock(indexMutex);
  return currentIndex;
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

// What may not stand in a name on Linux or on Windows. The suffix is the
// same on both, so that one catalogue lists the same names everywhere.
bool cannotStandInAName(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' ||
         c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

// The folder names of a catalogue path ("c:\test\Fjord\Live\"), the drive
// left out, each fit to stand in a name.
std::vector<std::string> folderParts(std::string_view folder) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < folder.size()) {
    std::size_t end = folder.find('\\', start);
    if (end == std::string_view::npos) end = folder.size();
    std::string part(folder.substr(start, end - start));
    start = end + 1;
    if (part.empty() || (parts.empty() && part.size() == 2 && part[1] == ':')) continue;
    for (char& c : part) {
      if (cannotStandInAName(c)) c = '_';
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string withSuffix(std::string_view name, std::string_view suffix) {
  const std::size_t extension = extensionStart(name);
  std::string listed(name.substr(0, extension));
  listed.append(" (").append(suffix).append(")").append(name.substr(extension));
  return listed;
}

std::string folderTail(const std::vector<std::string>& parts, std::size_t count) {
  std::string tail;
  for (std::size_t i = parts.size() - count; i < parts.size(); ++i) {
    if (!tail.empty()) tail.append(kPartSeparator);
    tail.append(parts[i]);
  }
  return tail;
}

// The first level from `level` on whose name is not too long: a longer end
// of the path only gets longer, so the hash follows.
std::uint32_t fittingLevel(const std::vector<std::string>& parts, std::string_view name,
                           std::uint32_t level) {
  if (level <= parts.size() &&
      withSuffix(name, folderTail(parts, level)).size() > kLongestListedName) {
    return static_cast<std::uint32_t>(parts.size() + 1);
  }
  return level;
}

std::string suffixedName(const std::vector<std::string>& parts, std::string_view folder,
                         std::string_view name, std::uint32_t level) {
  if (level <= parts.size()) return withSuffix(name, folderTail(parts, level));
  std::string path(folder);
  path.append(name);
  const std::uint64_t hash = hashOf(path, level - parts.size());
  static const char kDigits[] = "0123456789abcdef";
  std::string suffix = "#";
  for (int shift = 28; shift >= 0; shift -= 4) suffix.push_back(kDigits[(hash >> shift) & 0xf]);
  return withSuffix(name, suffix);
}

struct NamesakeFile {
  long long key;
  std::string folder;
  std::vector<std::string> parts;
};

// How many folder names the ends of two paths share.
std::size_t sharedTail(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t shared = 0;
  while (shared < a.size() && shared < b.size() &&
         a[a.size() - 1 - shared] == b[b.size() - 1 - shared]) {
    ++shared;
  }
  return shared;
}

// Names the files that share `name` (or the one file named like a tag):
// each takes one folder name more than it shares with any of the others.
// Ordered by their paths read backwards, a file shares the most with a
// neighbour, so a name shared by many files costs a sort, not every pair.
void nameNamesakes(std::string_view name, std::vector<NamesakeFile>& files, FileNameIndex& index) {
  std::sort(files.begin(), files.end(), [](const NamesakeFile& a, const NamesakeFile& b) {
    return std::lexicographical_compare(a.parts.rbegin(), a.parts.rend(), b.parts.rbegin(),
                                        b.parts.rend());
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t shared = 0;
    if (i > 0) shared = sharedTail(files[i].parts, files[i - 1].parts);
    if (i + 1 < files.size())
      shared = std::max(shared, sharedTail(files[i].parts, files[i + 1].parts));
    const std::uint32_t level =
        fittingLevel(files[i].parts, name, static_cast<std::uint32_t>(shared + 1));
    index.suffixed.push_back({files[i].key, level});
    index.claims.push_back(
        {hashOf(suffixedName(files[i].parts, files[i].folder, name, level)), files[i].key});
  }
}

// The files whose listed names clash: all of them, except a file listed
// under its own name when it is the only one such, since a name of one's
// own is not given up for another's suffix.
std::vector<long long> clashingFiles(const FileNameIndex& index) {
  std::vector<long long> clashing;
  for (auto run = index.claims.begin(); run != index.claims.end();) {
    auto end = run;
    std::size_t plain = 0;
    while (end != index.claims.end() && end->listedHash == run->listedHash) {
      if (!index.levelOf(end->key)) ++plain;
      ++end;
    }
    if (end - run > 1) {
      for (auto claim = run; claim != end; ++claim) {
        if (plain != 1 || index.levelOf(claim->key)) clashing.push_back(claim->key);
      }
    }
    run = end;
  }
  std::sort(clashing.begin(), clashing.end());
  return clashing;
}

// Moves each clashing file one level on, until no two names clash.
void settleClashes(FileNameIndex& index) {
  Statement file(catalogueConnection(), "SELECT filename,path FROM files WHERE key=?");
  for (int round = 0; round < kMostRounds; ++round) {
    std::sort(index.claims.begin(), index.claims.end());
    const std::vector<long long> clashing = clashingFiles(index);
    if (clashing.empty()) return;
    const auto isClashing = [&](long long key) {
      return std::binary_search(clashing.begin(), clashing.end(), key);
    };
    index.claims.erase(
        std::remove_if(index.claims.begin(), index.claims.end(),
                       [&](const NameClaim& claim) { return isClashing(claim.key); }),
        index.claims.end());
    std::vector<SuffixedFile> moved;
    for (const long long key : clashing) {
      file.reset();
      file.bindInt(1, key);
      if (file.step() != SQLITE_ROW) continue;
      const std::string name(file.columnTextView(0).value_or(""));
      const std::string folder(file.columnTextView(1).value_or(""));
      const std::vector<std::string> parts = folderParts(folder);
      const std::uint32_t level = fittingLevel(parts, name, index.levelOf(key).value_or(0) + 1);
      moved.push_back({key, level});
      index.claims.push_back({hashOf(suffixedName(parts, folder, name, level)), key});
    }
    index.suffixed.erase(std::remove_if(index.suffixed.begin(), index.suffixed.end(),
                                        [&](const SuffixedFile& s) { return isClashing(s.key); }),
                         index.suffixed.end());
    index.suffixed.insert(index.suffixed.end(), moved.begin(), moved.end());
    std::sort(index.suffixed.begin(), index.suffixed.end());
  }
  std::sort(index.claims.begin(), index.claims.end());
}

}  // namespace

void indexFileNames() {
  auto index = std::make_shared<FileNameIndex>();
  std::unordered_set<std::string> tagNames;
  for (const std::string& table : tagTables()) tagNames.insert(lowerAscii(table.substr(4)));

  // In name order, the files of one name come one after another; only their
  // folders are held, one name at a time.
  Statement files(catalogueConnection(), "SELECT key,filename,path FROM files ORDER BY filename");
  std::string name;
  std::vector<NamesakeFile> namesakes;
  const auto nameFiles = [&] {
    if (namesakes.size() == 1 && tagNames.count(lowerAscii(name)) == 0) {
      index->claims.push_back({hashOf(name), namesakes.front().key});
    } else if (!namesakes.empty()) {
      nameNamesakes(name, namesakes, *index);
    }
    namesakes.clear();
  };
  while (files.step() == SQLITE_ROW) {
    const std::string_view rowName = files.columnTextView(1).value_or("");
    if (rowName != name) {
      nameFiles();
      name = rowName;
    }
    std::string folder(files.columnTextView(2).value_or(""));
    std::vector<std::string> parts = folderParts(folder);
    namesakes.push_back({files.columnInt64(0), std::move(folder), std::move(parts)});
  }
  nameFiles();
  std::sort(index->suffixed.begin(), index->suffixed.end());
  settleClashes(*index);
  index->claims.shrink_to_fit();
  index->suffixed.shrink_to_fit();

  std::shared_ptr<const FileNameIndex> built = std::move(index);
  std::lock_guard<std::mutex> lock(indexMutex);
  currentIndex.swap(built);
}

std::string uniqueFileName(long long key, const std::string& folder, const std::string& name) {
  const std::shared_ptr<const FileNameIndex> index = indexInUse();
  const std::optional<std::uint32_t> level = index ? index->levelOf(key) : std::nullopt;
  if (!level) return name;
  return suffixedName(folderParts(folder), folder, name, *level);
}

std::optional<long long> keyOfUniqueFileName(const std::string& listedName) {
  const std::shared_ptr<const FileNameIndex> index = indexInUse();
  if (!index) return std::nullopt;
  const NameClaim wanted{hashOf(listedName), std::numeric_limits<long long>::min()};
  const auto found = std::lower_bound(index->claims.begin(), index->claims.end(), wanted);
  if (found == index->claims.end() || found->listedHash != wanted.listedHash) return std::nullopt;
  return found->key;
}

}  // namespace kestro
