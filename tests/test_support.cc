/*
 * Gives tests a throwaway place to run in and ways to look at the result. TempWorkspace makes a
 * folder, points the drive map at it and makes it the working directory; its destructor undoes the
 * move and deletes the folder. The catalogue helpers and queryRows() work on the current
 * directory, so a TempWorkspace has to be alive while they run.
 */
#include "tests/test_support.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <utility>

#include "catalogue/database_wrapper.h"
#include "platform/drive_map.h"
#include "platform/environment.h"
#include "text/text.h"

namespace kestro::testing {

TempWorkspace::TempWorkspace() {
  std::random_device random;
  const auto temp = std::filesystem::temp_directory_path();
  // create_directory() returns false when the folder already exists, so a number that is taken
  // leads to another draw and the workspace starts out empty.
  do {
    root_ = (temp / ("kestro-test-" + std::to_string(random()))).string();
  } while (!std::filesystem::create_directory(root_));
  previousDirectory_ = std::filesystem::current_path().string();
  // musicFolder() asks the drive map, so the variable has to be set before the music folder is
  // created.
  setEnvironmentVariable("KESTRO_DRIVES", (std::filesystem::path(root_) / "drives").string());
  std::filesystem::create_directories(musicFolder());
  std::filesystem::current_path(root_);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
  // The old value is copied into a string first, because setting the variable may invalidate the
  // pointer getenv() returned.
  if (const char* before = std::getenv(name_.c_str())) before_ = before;
  setEnvironmentVariable(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { setEnvironmentVariable(name_, before_); }

std::string TempWorkspace::musicFolder() const { return *driveFolder(u'c') + "/test"; }

TempWorkspace::~TempWorkspace() {
  std::filesystem::current_path(previousDirectory_);
  std::error_code ignored;
  // Unreadable folders a test made must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The owner's rights are added before increment() descends, so a folder a test closed off can
    // be entered next. With nofollow a symbolic link's target keeps its permissions.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add |
                                     std::filesystem::perm_options::nofollow,
                                 ignored);
  }
  std::filesystem::remove_all(root_, ignored);
}

void TempWorkspace::addMusicFile(const std::string& relativePath, const Bytes& bytes) const {
  ASSERT_TRUE(writeFile(musicFolder() + "/" + relativePath, bytes)) << relativePath;
}

// GoogleTest allows one capture of standard error at a time, so body must not start another, for
// instance by calling buildCatalogue().
std::string captureStandardError(const std::function<void()>& body) {
  ::testing::internal::CaptureStderr();
  body();
  return ::testing::internal::GetCapturedStderr();
}

std::vector<std::string> queryRows(const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2("files.db", &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"cannot open files.db"};
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
  }
  // After a failed prepare the statement is null, so the loop is skipped and the error text is the
  // single row returned.
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      if (column > 0) row += "|";
      const auto* text = sqlite3_column_text(statement, column);
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> catalogueWithoutKeys() {
  std::vector<std::string> content =
      queryRows("SELECT 'schema|' || type || '|' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite%'");
  for (const std::string& row : queryRows("SELECT 'file|' || path || filename, tags FROM files")) {
    content.push_back(row);
  }
  for (const std::string& row :
       queryRows("SELECT 'state|' || f.path || f.filename, s.size, s.modified, s.volume, s.fileIndex "
                 "FROM KestroFileState s JOIN files f ON f.key = s.fileId")) {
    content.push_back(row);
  }
  // The underscore is a wildcard in LIKE; the escape makes it literal, so tag_title matches and a
  // name such as tags does not.
  for (const std::string& table :
       queryRows("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'tag\\_%' ESCAPE '\\'")) {
    for (const std::string& row : queryRows("SELECT '" + table + "|' || f.path || f.filename, t.value FROM \"" +
                                            table + "\" t JOIN files f ON f.key = t.fileId")) {
      content.push_back(row);
    }
  }
  std::sort(content.begin(), content.end());
  return content;
}

Bytes taggedFile(const std::string& title, const std::string& artist) {
  return concat({Id3v2Writer(3).text("TIT2", title).text("TPE1", artist).bytes(), mpegAudio()});
}

std::string buildCatalogue() {
  return captureStandardError([] {
    DatabaseWrapper wrapper;
    EXPECT_TRUE(wrapper.ok()) << wrapper.failure();
  });
}

std::string refreshCatalogue() {
  return captureStandardError([] {
    DatabaseWrapper wrapper(CurrentCatalogue::kRefresh);
    EXPECT_TRUE(wrapper.ok()) << wrapper.failure();
  });
}

std::vector<RecordedEntry>* recorded = nullptr;

// recorded must point at a live vector before this runs. The high half of the size is widened
// before the shift, since it is a 32-bit value: high 1 and low 5 give 4294967301.
int recordEntry(WIN32_FIND_DATAW* findData, DOKAN_FILE_INFO*) {
  recorded->push_back({toNarrow(findData->cFileName, -1), findData->dwFileAttributes,
                       (std::uint64_t{findData->nFileSizeHigh} << 32) | findData->nFileSizeLow});
  return 0;
}

}  // namespace kestro::testing
