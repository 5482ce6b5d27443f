#include "catalogue/catalogue_reader.h"

#include <sqlite3.h>

#include <mutex>
#include <utility>
#include <vector>

#include "catalogue/database_wrapper.h"

namespace kestro {
namespace {

struct Readers {
  std::mutex mutex;
  std::string fileName;  // empty: readers use the shared connection
  std::vector<std::unique_ptr<Connection>> idle;
};

Readers& readers() {
  static Readers instance;
  return instance;
}

std::unique_ptr<Connection> openReader(const std::string& fileName) {
  auto connection = std::make_unique<Connection>();
  if (connection->openForReading(fileName) != SQLITE_OK) return nullptr;
  // One read transaction for the connection's life: no file lock taken and
  // dropped around every statement.
  if (connection->execute("BEGIN") != SQLITE_OK) return nullptr;
  Statement first(*connection, "SELECT 1 FROM sqlite_master");
  if (!first.isPrepared() || first.step() == SQLITE_BUSY) return nullptr;
  return connection;
}

}  // namespace

CatalogueReader::CatalogueReader() {
  Readers& shared = readers();
  std::string fileName;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.idle.empty()) {
      own_ = std::move(shared.idle.back());
      shared.idle.pop_back();
      return;
    }
    fileName = shared.fileName;
  }
  // Opened outside the lock: it reads the file's schema.
  if (!fileName.empty()) own_ = openReader(fileName);
}

CatalogueReader::~CatalogueReader() {
  if (!own_) return;
  // A kept connection keeps no pages: a listing of a million rows would
  // otherwise leave its page cache behind with every connection.
  sqlite3_db_release_memory(own_->handle());
  Readers& shared = readers();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.fileName.empty()) shared.idle.push_back(std::move(own_));
}

const Connection& CatalogueReader::connection() const {
  return own_ ? *own_ : catalogueConnection();
}

void openCatalogueReaders(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(readers().mutex);
  readers().fileName = fileName;
}

void closeCatalogueReaders() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard<std::mutex> lock(readers().mutex);
    readers().fileName.clear();
    closing.swap(readers().idle);
  }
}

}  // namespace kestro
