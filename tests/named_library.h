// A catalogued music folder and the names a playable volume lists its files
// under, for the tests of those names.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalogue/database_wrapper.h"
#include "tests/test_support.h"
#include "views/unique_file_names.h"

namespace kestro::testing {

// A music folder of tagged files (so "title" and "artist" are tag names),
// catalogued and indexed; rebuilt from scratch on demand.
class Library {
 public:
  explicit Library(const std::vector<std::string>& paths) {
    for (const auto& path : paths) add(path, "T");
    rebuild();
  }
  ~Library() {
    captureStandardError([&] { wrapper_.reset(); });
  }

  void add(const std::string& path, const std::string& title) const {
    workspace_.addMusicFile(path, taggedFile(title, "A"));
  }
  void remove(const std::string& path) const {
    std::filesystem::remove(workspace_.musicFolder() + "/" + path);
  }
  void rebuild() {
    captureStandardError([&] { wrapper_.reset(); });
    std::filesystem::remove("files.db");
    captureStandardError([&] { wrapper_ = std::make_unique<DatabaseWrapper>(); });
    ASSERT_TRUE(wrapper_->ok()) << wrapper_->failure();
    indexFileNames();
  }

  // Refreshes the catalogue as a follower does (unchanged files keep their
  // keys) and brings the names up to date by what changed; returns the
  // names that came or went.
  std::vector<std::string> refreshAndUpdate() {
    const std::map<long long, std::string> before = rowsByKey();
    captureStandardError([&] { wrapper_.reset(); });
    captureStandardError([&] { wrapper_ = std::make_unique<DatabaseWrapper>(CurrentCatalogue::kRefresh); });
    EXPECT_TRUE(wrapper_->ok()) << wrapper_->failure();
    const std::map<long long, std::string> after = rowsByKey();
    std::vector<ChangedFile> changed;
    const auto changedFile = [&](long long key) {
      const bool gone = after.count(key) == 0;
      const std::string folder = queryOne(gone ? before : after, key, "path");
      changed.push_back({key, folder, queryOne(gone ? before : after, key, "filename")});
    };
    for (const auto& [key, row] : before) {
      if (after.count(key) == 0 || after.at(key) != row) changedFile(key);
    }
    for (const auto& [key, row] : after) {
      if (before.count(key) == 0) changedFile(key);
    }
    return updateFileNames(changed);
  }

  // Each catalogued file's listed name, by its path below the music folder;
  // checks on the way that every name leads back to its file and that no
  // two files share one.
  std::map<std::string, std::string> listedNames() const {
    std::map<std::string, std::string> names;
    std::set<std::string> seen;
    const std::string musicFolder = kMusicFolder;
    // One column a query: a folder name may hold the "|" that joins columns.
    for (const std::string& row : queryRows("SELECT key FROM files")) {
      const long long key = std::stoll(row);
      const std::string folder = queryRows("SELECT path FROM files WHERE key=" + row).at(0);
      const std::string name = queryRows("SELECT filename FROM files WHERE key=" + row).at(0);
      const std::string listed = uniqueFileName(key, folder, name);
      EXPECT_EQ(keyOfUniqueFileName(listed), key) << listed;
      EXPECT_TRUE(seen.insert(listed).second) << listed << " is listed twice";
      std::string relative = folder.substr(musicFolder.size()) + name;
      for (char& c : relative) {
        if (c == '\\') c = '/';
      }
      names[relative] = listed;
    }
    return names;
  }

 private:
  // Each file's row, one field a line, by key.
  static std::map<long long, std::string> rowsByKey() {
    std::map<long long, std::string> rows;
    for (const std::string& key : queryRows("SELECT key FROM files")) {
      std::string row;
      for (const char* column : {"path", "filename", "tags"}) {
        for (const std::string& value : queryRows(std::string("SELECT ") + column + " FROM files WHERE key=" + key)) {
          row += value + "\n";
        }
      }
      rows[std::stoll(key)] = row;
    }
    return rows;
  }
  // The field `column` ("path" or "filename") of a row of rowsByKey().
  static std::string queryOne(const std::map<long long, std::string>& rows, long long key,
                              const std::string& column) {
    const std::string& row = rows.at(key);
    const std::size_t end = row.find('\n');
    return column == "path" ? row.substr(0, end) : row.substr(end + 1, row.find('\n', end + 1) - end - 1);
  }

  TempWorkspace workspace_;
  std::unique_ptr<DatabaseWrapper> wrapper_;
};

// "#" in an expected name stands for the hash of eight hex digits.
inline void expectListedAs(const std::string& expected, const std::string& listed,
                           const std::string& context) {
  const std::size_t hash = expected.find('#');
  if (hash == std::string::npos) {
    EXPECT_EQ(listed, expected) << context;
    return;
  }
  const std::regex pattern(
      std::regex_replace(expected.substr(0, hash), std::regex(R"([.()\[\]])"), R"(\$&)") +
      "#[0-9a-f]{8}" +
      std::regex_replace(expected.substr(hash + 1), std::regex(R"([.()\[\]])"), R"(\$&)"));
  EXPECT_TRUE(std::regex_match(listed, pattern))
      << context << ": " << listed << " is not " << expected;
}

// Catalogues a library of the paths in `listed` (below the music folder)
// and expects each file listed under its name there.
inline void expectLibraryListedAs(const std::map<std::string, std::string>& listed) {
  std::vector<std::string> paths;
  for (const auto& [path, name] : listed) paths.push_back(path);
  Library library(paths);
  const auto names = library.listedNames();
  ASSERT_EQ(names.size(), listed.size());
  for (const auto& [path, expected] : listed) {
    ASSERT_EQ(names.count(path), 1u) << path;
    expectListedAs(expected, names.at(path), path);
  }
}

}  // namespace kestro::testing
