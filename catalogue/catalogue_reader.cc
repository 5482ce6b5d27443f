#include "catalogue/catalogue_reader.h"

#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/database_wrapper.h"

namespace kestro {

// A connection of a reader's own, with what was prepared and read on it.
// The statements go before the connection they were prepared on.
struct CatalogueReader::Kept {
  Connection connection;
  std::unordered_map<std::string, Statement> statements;
  std::optional<std::vector<std::string>> tagTables;
  // The schema's version tagTables was read at, where the catalogue
  // changes while read: a change may add or drop a tag's table.
  int schemaVersion = -1;
};

namespace {

// Statement texts differ with the shape of a path only (values and keys are
// bound), so a few cover what a volume asks; a path of many segments makes
// texts of its own, which must not pile up.
constexpr std::size_t kKeptStatements = 32;
// A kept connection keeps no more pages than this: a listing of a million
// rows would otherwise leave its page cache behind with every connection,
// while a look-up's few pages are worth keeping for the next.
constexpr int kKeptPageCacheBytes = 1 << 20;

struct Readers {
  std::mutex mutex;
  std::string fileName;  // empty: readers use the shared connection
  bool changesWhileRead = false;
  std::vector<std::unique_ptr<CatalogueReader::Kept>> idle;
};

Readers& readers() {
  static Readers instance;
  return instance;
}

std::unique_ptr<CatalogueReader::Kept> openReader(const std::string& fileName, bool changesWhileRead) {
  auto kept = std::make_unique<CatalogueReader::Kept>();
  Connection& connection = kept->connection;
  if (connection.openForReading(fileName) != SQLITE_OK) return nullptr;
  if (changesWhileRead) {
    // In WAL mode a reader is held up only for a moment, while the
    // follower's connection opens the log or checkpoints it; failing then
    // would give an empty listing of a folder that has names.
    connection.execute("PRAGMA busy_timeout=10000");
    return kept;
  }
  // One read transaction for the connection's life: no file lock taken and
  // dropped around every statement.
  if (connection.execute("BEGIN") != SQLITE_OK) return nullptr;
  Statement first(connection, "SELECT 1 FROM sqlite_master");
  if (!first.isPrepared() || first.step() == SQLITE_BUSY) return nullptr;
  return kept;
}

}  // namespace

std::vector<std::string> tagTables(const Connection& connection) {
  std::vector<std::string> tables;
  Statement list(connection,
                 "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'tag\\_%' "
                 "ESCAPE '\\'");
  while (list.step() == SQLITE_ROW) tables.push_back(list.columnText(0).value_or(""));
  return tables;
}

CatalogueReader::CatalogueReader() {
  Readers& shared = readers();
  std::string fileName;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    changesWhileRead_ = shared.changesWhileRead;
    if (!shared.idle.empty()) {
      own_ = std::move(shared.idle.back());
      shared.idle.pop_back();
    } else {
      fileName = shared.fileName;
    }
  }
  // Opened outside the lock: it reads the file's schema.
  if (!own_ && !fileName.empty()) own_ = openReader(fileName, changesWhileRead_);
  if (own_ && changesWhileRead_ && own_->connection.execute("BEGIN") != SQLITE_OK) own_.reset();
}

CatalogueReader::~CatalogueReader() {
  for (Statement* statement : used_) {
    statement->reset();
    statement->clearBindings();
  }
  if (!own_) return;
  // Let go of the snapshot: the next reader is to see the changes since.
  if (changesWhileRead_) own_->connection.execute("COMMIT");
  int cacheBytes = 0;
  int highest = 0;
  sqlite3_db_status(own_->connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &cacheBytes, &highest,
                    0);
  if (cacheBytes > kKeptPageCacheBytes) sqlite3_db_release_memory(own_->connection.handle());
  Readers& shared = readers();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.fileName.empty()) shared.idle.push_back(std::move(own_));
}

const Connection& CatalogueReader::connection() const {
  return own_ ? own_->connection : catalogueConnection();
}

Statement& CatalogueReader::statement(const std::string& sql) {
  Statement* statement;
  if (own_) {
    auto& kept = own_->statements;
    auto found = kept.find(sql);
    if (found == kept.end()) {
      if (kept.size() >= kKeptStatements) {
        // Only statements no reader uses are dropped.
        for (auto it = kept.begin(); it != kept.end();) {
          bool inUse = false;
          for (const Statement* used : used_) inUse |= used == &it->second;
          it = inUse ? std::next(it) : kept.erase(it);
        }
      }
      Statement prepared(own_->connection, sql);
      // One that failed is not kept: the next reader tries again.
      if (!prepared.isPrepared()) {
        used_.push_back(&unkept_.emplace_back(std::move(prepared)));
        return *used_.back();
      }
      found = kept.emplace(sql, std::move(prepared)).first;
    }
    statement = &found->second;
  } else {
    statement = &unkept_.emplace_back(catalogueConnection(), sql);
  }
  used_.push_back(statement);
  return *statement;
}

const std::vector<std::string>& CatalogueReader::tagTables() {
  if (!own_) return sharedTagTables_ = kestro::tagTables(catalogueConnection());
  if (changesWhileRead_) {
    Statement& version = statement("PRAGMA schema_version");
    const int now = version.step() == SQLITE_ROW ? version.columnInt(0) : -1;
    version.reset();
    if (now != own_->schemaVersion) own_->tagTables.reset();
    own_->schemaVersion = now;
  }
  if (!own_->tagTables) own_->tagTables = kestro::tagTables(own_->connection);
  return *own_->tagTables;
}

void openCatalogueReaders(const std::string& fileName, bool changesWhileRead) {
  std::lock_guard<std::mutex> lock(readers().mutex);
  readers().fileName = fileName;
  readers().changesWhileRead = changesWhileRead;
}

void closeCatalogueReaders() {
  std::vector<std::unique_ptr<CatalogueReader::Kept>> closing;
  {
    std::lock_guard<std::mutex> lock(readers().mutex);
    readers().fileName.clear();
    closing.swap(readers().idle);
  }
}

}  // namespace kestro
