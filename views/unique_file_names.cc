#include "views/unique_file_names.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
// Past this many files of the batch's names, they are found by one pass over
// the catalogue rather than one look-up each (a look-up costs about what
// reading ten rows in order does).
constexpr std::size_t kMostLookUpsByKey = 50000;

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
  // Every file by the hash of its catalogued name, ordered by hash: which
  // files share a name, without a pass over the catalogue.
  std::vector<NameClaim> byFileName;
  // The files that gave up the level their namesakes gave them, for a
  // clash with another file's name, by key: the level they had before
  // (0: their own name). Rarely any.
  std::vector<SuffixedFile> movedFrom;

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

// Names the files of catalogued name `name`, before any clash with other
// names is settled: one file keeps its name unless a tag has it.
void nameFilesOfOneName(const std::string& name, std::vector<NamesakeFile>& files,
                        const std::unordered_set<std::string>& tagNames, FileNameIndex& index) {
  if (files.size() == 1 && tagNames.count(lowerAscii(name)) == 0) {
    index.claims.push_back({hashOf(name), files.front().key});
  } else if (!files.empty()) {
    nameNamesakes(name, files, index);
  }
}

std::unordered_set<std::string> tagFolderNames() {
  std::unordered_set<std::string> tagNames;
  for (const std::string& table : tagTables()) tagNames.insert(lowerAscii(table.substr(4)));
  return tagNames;
}

// The files whose listed names clash: all of them, except a file listed
// under its own name when it is the only one such, since a name of one's
// own is not given up for another's suffix. With `among`, only the clashes
// a file of it is part of: the others were settled before.
std::vector<long long> clashingFiles(const FileNameIndex& index, const std::set<long long>* among) {
  std::vector<long long> clashing;
  for (auto run = index.claims.begin(); run != index.claims.end();) {
    auto end = run + 1;
    while (end != index.claims.end() && end->listedHash == run->listedHash) ++end;
    // Nearly every name is claimed once: only a clash is looked into.
    std::size_t plain = 0;
    bool concerned = among == nullptr;
    for (auto claim = run; claim != end && end - run > 1; ++claim) {
      if (!index.levelOf(claim->key)) ++plain;
      concerned = concerned || among->count(claim->key) != 0;
    }
    if (end - run > 1 && concerned) {
      for (auto claim = run; claim != end; ++claim) {
        if (plain != 1 || index.levelOf(claim->key)) clashing.push_back(claim->key);
      }
    }
    run = end;
  }
  std::sort(clashing.begin(), clashing.end());
  return clashing;
}

template <typename T>
void mergeSorted(std::vector<T>& into, std::vector<T> more) {
  std::sort(more.begin(), more.end());
  const auto middle = static_cast<std::ptrdiff_t>(into.size());
  into.insert(into.end(), more.begin(), more.end());
  std::inplace_merge(into.begin(), into.begin() + middle, into.end());
}

// Moves each clashing file one level on, until no two names clash. The
// claims and suffixed files come in sorted and stay so. With `among`, only
// clashes one of its files is part of are looked at, and every file moved
// joins it.
void settleClashes(FileNameIndex& index, std::set<long long>* among = nullptr) {
  Statement file(catalogueConnection(), "SELECT filename,path FROM files WHERE key=?");
  for (int round = 0; round < kMostRounds; ++round) {
    const std::vector<long long> clashing = clashingFiles(index, among);
    if (clashing.empty()) return;
    const auto isClashing = [&](long long key) {
      return std::binary_search(clashing.begin(), clashing.end(), key);
    };
    index.claims.erase(
        std::remove_if(index.claims.begin(), index.claims.end(),
                       [&](const NameClaim& claim) { return isClashing(claim.key); }),
        index.claims.end());
    std::vector<SuffixedFile> moved;
    std::vector<NameClaim> claims;
    for (const long long key : clashing) {
      const auto first = std::lower_bound(index.movedFrom.begin(), index.movedFrom.end(), SuffixedFile{key, 0});
      if (first == index.movedFrom.end() || first->key != key) {
        index.movedFrom.insert(first, {key, index.levelOf(key).value_or(0)});
      }
      if (among != nullptr) among->insert(key);
      file.reset();
      file.bindInt(1, key);
      if (file.step() != SQLITE_ROW) continue;
      const std::string name(file.columnTextView(0).value_or(""));
      const std::string folder(file.columnTextView(1).value_or(""));
      const std::vector<std::string> parts = folderParts(folder);
      const std::uint32_t level = fittingLevel(parts, name, index.levelOf(key).value_or(0) + 1);
      moved.push_back({key, level});
      claims.push_back({hashOf(suffixedName(parts, folder, name, level)), key});
    }
    index.suffixed.erase(std::remove_if(index.suffixed.begin(), index.suffixed.end(),
                                        [&](const SuffixedFile& s) { return isClashing(s.key); }),
                         index.suffixed.end());
    mergeSorted(index.suffixed, std::move(moved));
    mergeSorted(index.claims, std::move(claims));
  }
}

void publish(std::shared_ptr<const FileNameIndex> built) {
  std::lock_guard<std::mutex> lock(indexMutex);
  currentIndex.swap(built);
}

}  // namespace

void indexFileNames() {
  auto index = std::make_shared<FileNameIndex>();
  const std::unordered_set<std::string> tagNames = tagFolderNames();

  // In name order, the files of one name come one after another; only their
  // folders are held, one name at a time.
  Statement files(catalogueConnection(), "SELECT key,filename,path FROM files ORDER BY filename");
  std::string name;
  std::vector<NamesakeFile> namesakes;
  const auto nameFiles = [&] {
    nameFilesOfOneName(name, namesakes, tagNames, *index);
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
    index->byFileName.push_back({hashOf(rowName), files.columnInt64(0)});
    namesakes.push_back({files.columnInt64(0), std::move(folder), std::move(parts)});
  }
  nameFiles();
  std::sort(index->suffixed.begin(), index->suffixed.end());
  std::sort(index->byFileName.begin(), index->byFileName.end());
  std::sort(index->claims.begin(), index->claims.end());
  settleClashes(*index);
  index->claims.shrink_to_fit();
  index->suffixed.shrink_to_fit();
  index->byFileName.shrink_to_fit();

  publish(std::move(index));
}

namespace {

struct Place {
  std::string name;
  std::string folder;
};

std::string listedNameIn(const FileNameIndex& index, long long key, const Place& place) {
  const std::optional<std::uint32_t> level = index.levelOf(key);
  if (!level) return place.name;
  return suffixedName(folderParts(place.folder), place.folder, place.name, *level);
}

bool holds(const std::vector<NameClaim>& byFileName, const NameClaim& file) {
  return std::binary_search(byFileName.begin(), byFileName.end(), file);
}

}  // namespace

// A file's listed name depends only on the files of its own catalogued name
// and on the few files that gave up a name for a clash with another: those
// are named again as a fresh index names them, and their clashes settled
// among everything else, which stays as it was.
std::vector<std::string> updateFileNames(const std::vector<ChangedFile>& changed) {
  std::set<std::string> told;
  const std::shared_ptr<const FileNameIndex> old = indexInUse();
  if (!old) {
    indexFileNames();
    for (const ChangedFile& file : changed) {
      told.insert(file.name);
      told.insert(uniqueFileName(file.key, file.folder, file.name));
    }
    return std::vector<std::string>(told.begin(), told.end());
  }
  auto index = std::make_shared<FileNameIndex>(*old);
  Statement fileByKey(catalogueConnection(), "SELECT filename,path FROM files WHERE key=?");
  const auto placeNow = [&](long long key) -> std::optional<Place> {
    fileByKey.reset();
    fileByKey.bindInt(1, key);
    if (fileByKey.step() != SQLITE_ROW) return std::nullopt;
    return Place{std::string(fileByKey.columnTextView(0).value_or("")),
                 std::string(fileByKey.columnTextView(1).value_or(""))};
  };

  // A key never changes place: a file moved is one gone and one new.
  std::map<long long, Place> placeOfChanged;
  std::set<std::string> names;
  std::vector<NameClaim> leaving, arriving;
  for (const ChangedFile& file : changed) {
    placeOfChanged[file.key] = {file.name, file.folder};
    names.insert(file.name);
    leaving.push_back({hashOf(file.name), file.key});
    if (placeNow(file.key)) arriving.push_back({hashOf(file.name), file.key});
  }
  std::sort(leaving.begin(), leaving.end());
  index->byFileName.erase(std::remove_if(index->byFileName.begin(), index->byFileName.end(),
                                         [&](const NameClaim& file) {
                                           return std::binary_search(leaving.begin(), leaving.end(), file);
                                         }),
                          index->byFileName.end());
  mergeSorted(index->byFileName, std::move(arriving));

  // Where the files of the batch's names are, each looked up once: by key
  // for a few, in one pass over the catalogue where a name is shared by so
  // many files (every album's "01 Intro.mp3") that looking up each costs more.
  std::map<long long, std::optional<Place>> places;
  std::size_t namesakeCount = 0;
  for (const std::string& name : names) {
    const NameClaim first{hashOf(name), std::numeric_limits<long long>::min()};
    const auto begin = std::lower_bound(index->byFileName.begin(), index->byFileName.end(), first);
    auto end = begin;
    while (end != index->byFileName.end() && end->listedHash == first.listedHash) ++end;
    namesakeCount += static_cast<std::size_t>(end - begin);
  }
  if (namesakeCount > kMostLookUpsByKey) {
    Statement files(catalogueConnection(), "SELECT key,filename,path FROM files");
    while (files.step() == SQLITE_ROW) {
      const std::string_view name = files.columnTextView(1).value_or("");
      if (names.count(std::string(name)) == 0) continue;
      places[files.columnInt64(0)] = Place{std::string(name), std::string(files.columnTextView(2).value_or(""))};
    }
  }
  const auto placeOf = [&](long long key) -> std::optional<Place> {
    const auto known = placeOfChanged.find(key);
    if (known != placeOfChanged.end()) return known->second;
    const auto looked = places.find(key);
    if (looked != places.end()) return looked->second;
    // Also, after a pass, a file of another name that moved on from a clash.
    return places[key] = placeNow(key);
  };
  const auto filesNamed = [&](const std::vector<NameClaim>& byFileName, const std::string& name) {
    std::vector<std::pair<long long, Place>> files;
    const NameClaim first{hashOf(name), std::numeric_limits<long long>::min()};
    for (auto at = std::lower_bound(byFileName.begin(), byFileName.end(), first);
         at != byFileName.end() && at->listedHash == first.listedHash; ++at) {
      std::optional<Place> place = placeOf(at->key);
      if (place && place->name == name) files.emplace_back(at->key, std::move(*place));
    }
    return files;
  };

  // The names listed before, of every file named again.
  std::map<long long, std::string> listedBefore;
  for (const std::string& name : names) {
    for (const auto& [key, place] : filesNamed(old->byFileName, name)) {
      listedBefore[key] = listedNameIn(*old, key, place);
    }
  }
  for (const SuffixedFile& moved : old->movedFrom) {
    if (const std::optional<Place> place = placeOf(moved.key); place && holds(old->byFileName, {hashOf(place->name), moved.key})) {
      listedBefore[moved.key] = listedNameIn(*old, moved.key, *place);
    }
  }
  std::vector<NameClaim> stale;
  std::vector<long long> renamed;
  for (const auto& [key, listed] : listedBefore) {
    stale.push_back({hashOf(listed), key});
    renamed.push_back(key);
  }
  std::sort(stale.begin(), stale.end());
  index->claims.erase(std::remove_if(index->claims.begin(), index->claims.end(),
                                     [&](const NameClaim& claim) {
                                       return std::binary_search(stale.begin(), stale.end(), claim);
                                     }),
                      index->claims.end());
  index->suffixed.erase(std::remove_if(index->suffixed.begin(), index->suffixed.end(),
                                       [&](const SuffixedFile& file) {
                                         return std::binary_search(renamed.begin(), renamed.end(), file.key);
                                       }),
                        index->suffixed.end());
  index->movedFrom.clear();

  // Named as a fresh index names them, before clashes: the files of each
  // name of the batch, and the files that had moved on from a clash, back
  // at the level their own name's files gave them.
  FileNameIndex named;
  const std::unordered_set<std::string> tagNames = tagFolderNames();
  for (const std::string& name : names) {
    std::vector<NamesakeFile> files;
    for (auto& [key, place] : filesNamed(index->byFileName, name)) {
      std::vector<std::string> parts = folderParts(place.folder);
      files.push_back({key, std::move(place.folder), std::move(parts)});
    }
    nameFilesOfOneName(name, files, tagNames, named);
  }
  for (const SuffixedFile& moved : old->movedFrom) {
    const std::optional<Place> place = placeOf(moved.key);
    if (!place || names.count(place->name) != 0 || !holds(index->byFileName, {hashOf(place->name), moved.key})) {
      continue;
    }
    if (moved.level == 0) {
      named.claims.push_back({hashOf(place->name), moved.key});
    } else {
      named.suffixed.push_back(moved);
      named.claims.push_back(
          {hashOf(suffixedName(folderParts(place->folder), place->folder, place->name, moved.level)), moved.key});
    }
  }
  std::set<long long> among;
  for (const NameClaim& claim : named.claims) among.insert(claim.key);
  mergeSorted(index->claims, std::move(named.claims));
  mergeSorted(index->suffixed, std::move(named.suffixed));
  settleClashes(*index, &among);

  for (const ChangedFile& file : changed) {
    told.insert(file.name);
    told.insert(listedNameIn(*old, file.key, {file.name, file.folder}));
  }
  // Files of other names that a clash moved on now.
  for (const long long key : among) {
    if (listedBefore.count(key) != 0) continue;
    if (const std::optional<Place> place = placeOf(key)) listedBefore[key] = listedNameIn(*old, key, *place);
  }
  for (const auto& [key, before] : listedBefore) {
    const std::optional<Place> place = placeOf(key);
    if (!place) continue;
    const std::string now = listedNameIn(*index, key, *place);
    if (now == before) continue;
    if (!before.empty()) told.insert(before);
    told.insert(now);
  }
  publish(std::move(index));
  return std::vector<std::string>(told.begin(), told.end());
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
