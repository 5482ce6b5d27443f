#include "catalogue/database_wrapper.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "catalogue/catalogue_check.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_reader.h"
#include "catalogue/follow/refresh.h"
#include "catalogue/formats_read.h"
#include "catalogue/recorded_tags.h"
#include "platform/console.h"
#include "platform/drive_map.h"
#include "platform/replace_file.h"
#include "tags/tag_reader.h"
#include "text/text.h"

namespace kestro {

namespace {

WorkerLimits tagReadingLimits;

bool readingAllFormats() { return tagReading().formats == TagFormats::kAll; }

// A process that just ended may hold the lock for a moment longer through
// a reader it had started; a short wait covers that.
constexpr int kLockWaitMs = 2000;

// Where a rebuild writes the new catalogue until it is complete.
constexpr const char* kPartialSuffix = ".rebuilding";

// Runs inside a reader process: a file path in, its tags out. Which
// formats it reads is told by which of the two runs there, as a reader on
// Windows is told its function and nothing else.
std::string readTagsRequest(const std::string& completeFilename) {
  return encodeFileTags(readFileTags(completeFilename));
}
std::string readAllFormatsTagsRequest(const std::string& request) {
  if (!request.empty() && request.front() == kUnchangedFileMark) {
    const std::string completeFilename = request.substr(1);
    if (!mayReadDifferentlyWithAllFormats(completeFilename)) return kReadAsBefore;
    return encodeFileTags(readFileTags(completeFilename, nullptr, TagFormats::kAll));
  }
  return encodeFileTags(readFileTags(request, nullptr, TagFormats::kAll));
}

std::string readAskedTagsRequest(const std::string& request) {
  std::optional<ReadingRequest> taken = takeTagReadingRequest(request);
  if (!taken) return {};
  std::string& path = taken->path;
  const TagReading& reading = taken->reading;
  if (!path.empty() && path.front() == kUnchangedFileMark) {
    path.erase(0, 1);
    if (!mayReadDifferentlyWithAllFormats(path)) return kReadAsBefore;
  }
  return encodeFileTags(readFileTags(path, nullptr, reading));
}

WorkerPool::Handler tagReadingHandler() {
  if (tagReading().widened()) return readAskedTagsRequest;
  return readingAllFormats() ? readAllFormatsTagsRequest : readTagsRequest;
}

// The name of the working folder, for a person.
std::string workingFolderName() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return "the working folder";
  try {
    return folder.u8string();
  } catch (...) {
    return "the working folder";
  }
}

int readerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores > 4 ? 4 : static_cast<int>(cores);
}

}  // namespace

void setTagReadingLimits(const WorkerLimits& limits) { tagReadingLimits = limits; }

void setTagFormats(TagFormats formats) {
  TagReading reading = tagReading();
  reading.formats = formats;
  setTagReading(reading);
}

std::unique_ptr<WorkerPool> makeTagReaders(int workers) {
  return std::make_unique<WorkerPool>(workers, tagReadingLimits, tagReadingHandler());
}

Connection& catalogueConnection() {
  static Connection connection;
  return connection;
}

DatabaseWrapper::DatabaseWrapper(CurrentCatalogue current) {
  writeStandardError("->  DatabaseWrapper::DatabaseWrapper()\n");
  const LockResult shared = directoryLock_.lockShared(kLockWaitMs);
  // Where no process can lock (a folder that cannot be read, a file system
  // without flock), refusing to start would help no one. SQLite's own locks
  // still keep a rebuild in progress from being deleted; only two kestros
  // starting here at the same moment can then spoil each other's rebuild.
  const bool locking = shared != LockResult::kUnavailable;
  if (!locking) {
    writeStandardError("kestro: going on without the lock on the working folder: " +
                       directoryLock_.problem() + "\n");
  }
  if (shared == LockResult::kHeldElsewhere) {
    fail("cannot use", "another kestro is rebuilding it");
  } else if (const std::optional<std::string> why = reasonToRebuild(); why && ok()) {
    if (builtWithOtherTags_ && current == CurrentCatalogue::kRefresh) {
      // Every file is read again for the tags asked for; its key stays.
      if (holdCatalogueAlone(locking, "refresh")) {
        writeStandardError("kestro: " + *why + "; reading every file's tags again into it\n");
        keepAllFormatsOfCatalogue();
        refresh(RefreshReading::kSwitchingTags);
        if (locking) directoryLock_.lockShared();
      }
    } else if (builtWithoutAllFormats_ && current == CurrentCatalogue::kRefresh) {
      // Its keys stay: only the files that read differently change.
      if (holdCatalogueAlone(locking, "refresh")) {
        writeStandardError("kestro: " + *why + "; reading the tags of the other formats into it\n");
        refresh(RefreshReading::kSwitchingToAllFormats);
        if (locking) directoryLock_.lockShared();
      }
    } else if (holdCatalogueAlone(locking, "rebuild")) {
      if (!why->empty()) writeStandardError("kestro: " + *why + "; rebuilding it\n");
      rebuild();
      if (locking) directoryLock_.lockShared();
    }
  } else if (current == CurrentCatalogue::kRefresh && ok()) {
    keepAllFormatsOfCatalogue();
    if (holdCatalogueAlone(locking, "refresh")) {
      refresh(RefreshReading::kChangedFiles);
      if (locking) directoryLock_.lockShared();
    }
  } else {
    reused_ = ok();
  }
  writeStandardError("<-  DatabaseWrapper::DatabaseWrapper()\n");
}

void DatabaseWrapper::keepAllFormatsOfCatalogue() {
  // A catalogue that holds every format's tags is kept that way: a new or
  // changed FLAC read as ID3 only would lose tags its neighbours kept.
  if (!readingAllFormats() && builtReadingAllFormats(catalogueConnection())) {
    setTagFormats(TagFormats::kAll);
    writeStandardError("kestro: " + catalogueFile() +
                       " was built with --all-formats; its new and changed files are read the same way\n");
  }
}

bool DatabaseWrapper::holdCatalogueAlone(bool locking, const std::string& action) {
  const LockResult exclusive = locking ? directoryLock_.lockExclusive(kLockWaitMs) : LockResult::kLocked;
  if (exclusive == LockResult::kHeldElsewhere) {
    fail("cannot " + action, "another kestro in this folder is using it");
  } else if (exclusive == LockResult::kUnavailable) {
    fail("cannot " + action, "cannot lock the working folder: " + directoryLock_.problem());
  }
  return exclusive == LockResult::kLocked;
}

void DatabaseWrapper::startReaders() {
  // Tags are read in separate processes: no file, however malformed, can
  // crash, hang or exhaust the rebuild. They read while the scan goes on,
  // and are forked from here, before any other thread of this process
  // exists.
  readers_.emplace(readerCount(), tagReadingLimits, tagReadingHandler());
}

void DatabaseWrapper::refresh(RefreshReading reading) {
  writeStandardError("->  DatabaseWrapper::refresh()\n");
  startReaders();
  if (const std::optional<RefreshFailure> failed =
          refreshCatalogue(catalogueConnection(), *readers_, kMusicFolder, reading)) {
    fail(failed->what, failed->reason);
  }
  readers_.reset();
  writeStandardError("<-  DatabaseWrapper::refresh()\n");
}

DatabaseWrapper::~DatabaseWrapper() {
  writeStandardError("->  DatabaseWrapper::~DatabaseWrapper()\n");
  insertFile_ = Statement();
  insertTag_.clear();
  fileStates_.reset();
  closeCatalogueReaders();
  if (reading_) catalogueConnection().execute("COMMIT");
  // Other programs find files.db as they knew it: one file, no -wal and
  // -shm beside it. Fails, harmlessly, while another process has it open.
  if (writeAheadLog_) catalogueConnection().execute("PRAGMA journal_mode=DELETE");
  catalogueConnection().close();
  writeStandardError("<-  DatabaseWrapper::~DatabaseWrapper()\n");
}

std::optional<std::string> DatabaseWrapper::reasonToRebuild() {
  Connection& connection = catalogueConnection();
  std::error_code error;
  // No catalogue yet: built without a word. A name that cannot be looked
  // at is left to the open to explain.
  if (std::filesystem::status(catalogueFile(), error).type() == std::filesystem::file_type::not_found) {
    return "";
  }
  if (connection.openExisting(catalogueFile()) != SQLITE_OK) {
    fail("cannot open", connection.lastError());
    return std::nullopt;
  }
  const CatalogueCheck check = checkCatalogue(connection, kSchemaVersion, recordedTagNames());
  switch (check.state) {
    case CatalogueState::kCurrent: {
      const TagReading built = builtTagReading(connection);
      if (!built.recordsAsWell(tagReading())) {
        builtWithOtherTags_ = true;
        return catalogueFile() + " was built with the tags " + built.description() + ", not " +
               tagReading().description();
      }
      // One built reading every format serves a start that does not ask for
      // them as it is; the reverse lacks tags that are asked for.
      if (readingAllFormats() && !builtReadingAllFormats(connection)) {
        builtWithoutAllFormats_ = true;
        return catalogueFile() + " was built without --all-formats";
      }
      return std::nullopt;
    }
    case CatalogueState::kEmpty:
      return "";
    case CatalogueState::kOtherVersion:
      return catalogueFile() + " holds a catalogue of " + check.detail +
             ", not of version " + std::to_string(kSchemaVersion);
    case CatalogueState::kDamaged:
      return catalogueFile() + " is damaged: " + check.detail;
    case CatalogueState::kForeign:
      // Someone's data, not ours to delete.
      if (ok()) {
        failure_ = catalogueFile() == kDefaultCatalogueFile
                       ? catalogueFile() + " in " + workingFolderName() +
                             " is not a kestro catalogue; move it away or start kestro elsewhere"
                       : catalogueFile() +
                             " is not a kestro catalogue; move it away or name another file";
      }
      return std::nullopt;
    case CatalogueState::kUnreadable:
      // Maybe the only copy of someone's catalogue: theirs to remove.
      if (ok()) {
        failure_ = catalogueFile() + " is damaged and cannot be read (" + check.detail +
                   "); it is kept: move it away or delete it, and the next start builds it anew";
      }
      return std::nullopt;
    case CatalogueState::kLocked:
      // A catalogue that another process is building holds its lock until
      // it commits; it is not stale, and replacing it would destroy that work.
      fail("cannot use", "it is locked by another process (is another kestro running here?)");
      return std::nullopt;
  }
  return std::nullopt;
}

void DatabaseWrapper::rebuild() {
  Connection& connection = catalogueConnection();
  connection.close();
  // The new catalogue is built beside the old one, which stays as it was
  // until the new one is complete and takes its name in one step: a rebuild
  // that fails (a full disk) or is killed leaves the old catalogue usable.
  const std::string partial = catalogueFile() + kPartialSuffix;
  if (!removePartialCatalogue(partial, true)) return;
  if (connection.create(partial, catalogueFile()) != SQLITE_OK) {
    fail("cannot create", connection.lastError());
    removePartialCatalogue(partial, false);
    return;
  }
  createTables();
  connection.close();
  if (ok()) {
    // A journal left beside the old catalogue would be played back into
    // the new one; so would the write-ahead log of one that followed the
    // music folder and was killed.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      const std::string journal = catalogueFile() + suffix;
      if (std::remove(journal.c_str()) != 0 && errno != ENOENT) {
        fail("cannot delete", journal + ": " + std::strerror(errno));
      }
    }
  }
  if (ok()) {
    const std::string problem = replaceFile(partial, catalogueFile());
    if (!problem.empty()) fail("cannot replace", problem);
  }
  if (!ok()) {
    removePartialCatalogue(partial, false);
    return;
  }
  // The volume's readers open the catalogue by the connection's file name,
  // which must be the final one.
  if (connection.openExisting(catalogueFile()) != SQLITE_OK) fail("cannot open", connection.lastError());
}

bool DatabaseWrapper::removePartialCatalogue(const std::string& partial, bool leftOver) {
  if (leftOver) {
    // Left by a rebuild that was killed; but where the working folder
    // cannot be locked it may be another kestro's rebuild in progress,
    // which holds SQLite's lock on it until it is done.
    Connection probe;
    if (probe.openExisting(partial) == SQLITE_OK) {
      Statement tables(probe, "SELECT count(*) FROM sqlite_master");
      const int result = tables.isPrepared() ? tables.step() : tables.prepareResult();
      if (result == SQLITE_BUSY || result == SQLITE_LOCKED) {
        fail("cannot rebuild", "another kestro is rebuilding it");
        return false;
      }
    }
  }
  bool removed = true;
  for (const std::string& name : {partial, partial + "-journal"}) {
    if (std::remove(name.c_str()) != 0 && errno != ENOENT) {
      if (leftOver) fail("cannot delete", name + ": " + std::strerror(errno));
      removed = false;
    }
  }
  return removed;
}

void DatabaseWrapper::createTables() {
  writeStandardError("->  DatabaseWrapper::createTables()\n");
  Connection& connection = catalogueConnection();
  // One transaction for the whole rebuild: a rebuild cut short leaves no
  // version row behind, so the next start rebuilds again. The exclusive lock
  // also tells a second process that the catalogue is being built.
  checkWrite(connection.execute("BEGIN EXCLUSIVE"));
  if (ok()) {
    checkWrite(connection.execute("CREATE TABLE KestroConfig (version INTEGER PRIMARY KEY)"));
  }
  if (ok() && readingAllFormats()) checkWrite(markReadingAllFormats(connection));
  if (ok() && tagReading().widened()) checkWrite(markTagReading(connection, tagReading()));
  if (ok()) {
    checkWrite(connection.execute(
                   "CREATE TABLE files (key INTEGER PRIMARY KEY,filename TEXT,path TEXT,tags TEXT)"));
  }
  if (ok()) checkWrite(connection.execute(kCreateFileStateTableSql));
  if (ok()) {
    insertFile_ = Statement(connection, "INSERT INTO files (filename,path,tags) VALUES(?,?,?)");
    fileStates_.emplace(connection);
    startReaders();
    progress_.emplace();
    readers_->beginRun([this](std::size_t, WorkerPool::Answer& answer) { importFile(answer); });
    const int unreadableFolders = scanMusicFolder(kMusicFolder, *this);
    if (unreadableFolders > 0) {
      writeStandardError(formatString("kestro: %d folder%s of the music folder could not be read; "
                                      "the files in %s are not catalogued\n",
                                      unreadableFolders, unreadableFolders == 1 ? "" : "s",
                                      unreadableFolders == 1 ? "it" : "them"));
    }
    if (ok()) {
      const std::string readersFailure = readers_->endRun();
      if (!readersFailure.empty()) fail("cannot rebuild", "no tags can be read: " + readersFailure);
    }
    readers_.reset();
    awaitingTags_.clear();
    progress_.reset();
  }
  // A music folder that could not be listed may only be missing for now
  // (a drive not yet mounted, a first start before the music is copied):
  // without its version the catalogue serves what there is until the next
  // start, which builds it again.
  if (ok() && musicFolderListed_) {
    checkWrite(connection.execute(formatString("INSERT INTO KestroConfig (version) VALUES('%i');",
                                               kSchemaVersion)));
  }
  if (ok()) indexTagTables();
  insertFile_ = Statement();
  insertTag_.clear();
  fileStates_.reset();
  if (ok()) {
    checkWrite(connection.execute("COMMIT"));
  }
  if (!ok()) connection.execute("ROLLBACK");
  writeStandardError("<-  DatabaseWrapper::createTables()\n");
}

void DatabaseWrapper::enterFolder() { writeStandardError("->  DatabaseWrapper::addDirectory()\n"); }

void DatabaseWrapper::leaveFolder() { writeStandardError("<-  DatabaseWrapper::addDirectory()\n"); }

void DatabaseWrapper::musicFolderUnlisted(const std::string& dir, int error) {
  musicFolderListed_ = false;
  writeStandardError("kestro: " + describeUnlistedMusicFolder(dir, error) +
                     "; the catalogue is empty\n"
                     "kestro: " + catalogueFile() + " is kept without its version, so the next start builds it again\n");
}

void DatabaseWrapper::folderUnlisted(const std::string& dir, int error, int count) {
  // A tree of thousands of locked folders must not bury the other messages.
  constexpr int kFoldersNamed = 20;
  if (count <= kFoldersNamed) {
    writeStandardError("kestro: cannot read the folder " + dir + ": " + std::strerror(error) +
                       "; its files are not catalogued\n");
  }
}

void DatabaseWrapper::file(const std::string& dir, const std::string& name,
                           const std::optional<FileState>& state) {
  // The state is taken before the file is read: a change while it is read
  // then shows at the next refresh.
  awaitingTags_.push_back({dir, name, state});
  progress_->fileSeen();
  // Unlike a file that kills or stalls its reader, readers that cannot run
  // say nothing about the files: committing would keep every tag unread
  // until files.db is deleted by hand.
  if (!readers_->submit(tagReadingRequest(dir + name))) {
    fail("cannot rebuild", "no tags can be read: " + readers_->endRun());
  }
}

// Takes the answer for the oldest file awaiting its tags: the answers come
// in the order the files were handed over, which gives the rows the keys
// of the scan's order.
void DatabaseWrapper::importFile(WorkerPool::Answer& answer) {
  const AwaitingTags file = std::move(awaitingTags_.front());
  awaitingTags_.pop_front();
  progress_->tagsRead();
  if (!ok()) return;
  const RecordedTags recorded = recordedTagsOfAnswer(answer, file.dir + file.name);
  // Each row's texts live until its statement is reset: bound in place.
  insertFile_.bindTextInPlace(1, file.name);
  insertFile_.bindTextInPlace(2, file.dir);
  if (recorded.tagList) {
    insertFile_.bindTextInPlace(3, *recorded.tagList);
  } else {
    insertFile_.bindNull(3);
  }
  const int inserted = insertFile_.step();
  insertFile_.reset();
  if (!checkWrite(inserted)) return;
  const long long key = catalogueConnection().lastInsertRowid();
  for (const auto& [tagName, value] : recorded.values) {
    if (!addTag(tagName, key, value)) return;
  }
  checkWrite(fileStates_->write(key, file.state));
}

bool DatabaseWrapper::addTag(const std::string& tagName, long long key, const std::string& value) {
  Connection& connection = catalogueConnection();
  if (tagTablesWithRows_.count(tagName) == 0) {
    // A table that is missing fails to prepare; one that is empty has no
    // row. Either way it is created.
    Statement probe(connection, "SELECT * FROM " + tagTableSqlName(tagName) + ";");
    const int found = probe.isPrepared() ? probe.step() : SQLITE_DONE;
    if (!checkWrite(found)) return false;
    if (found != SQLITE_ROW) createTagTable(tagName);
  }
  auto cached = insertTag_.begin();
  while (cached != insertTag_.end() && cached->first != tagName) ++cached;
  if (cached == insertTag_.end()) {
    insertTag_.emplace_back(
        tagName, Statement(connection, "INSERT INTO " + tagTableSqlName(tagName) + " (fileId,value) VALUES(?,?)"));
    cached = std::prev(insertTag_.end());
  }
  Statement& insert = cached->second;
  insert.bindInt(1, key);
  insert.bindTextInPlace(2, value);
  const int inserted = insert.step();
  insert.reset();
  if (!checkWrite(inserted)) return false;
  tagTablesWithRows_.insert(tagName);
  return true;
}

void DatabaseWrapper::indexTagTables() {
  // The volume looks up tag values, and whether a file has a tag; without
  // an index each look-up scans the whole table. Built once the rows are in,
  // which is cheaper than keeping them up to date row by row.
  for (const std::string& tagName : tagTablesWithRows_) {
    checkWrite(catalogueConnection().execute(createTagIndexesSql(tagName)));
  }
}

void DatabaseWrapper::beginReading(bool changesWhileRead) {
  if (changesWhileRead) {
    // With a rollback journal a writer waits for every reader to finish and
    // readers fail while it commits; in WAL mode each reader keeps the
    // snapshot it began with and the writer goes on beside them.
    Statement mode(catalogueConnection(), "PRAGMA journal_mode=WAL");
    writeAheadLog_ = mode.step() == SQLITE_ROW && mode.columnText(0).value_or("") == "wal";
    if (!writeAheadLog_) {
      writeStandardError("kestro: " + catalogueFile() + " cannot be put in WAL mode (" + catalogueConnection().lastError() +
                         "); changes to the music folder will wait for listings\n");
    }
    if (const char* fileName = sqlite3_db_filename(catalogueConnection().handle(), "main")) {
      if (*fileName != '\0') openCatalogueReaders(fileName, true);
    }
    return;
  }
  // Nothing writes the catalogue while the volume is mounted, so all its
  // reads share one read transaction instead of SQLite taking and dropping
  // the file lock around every statement.
  if (catalogueConnection().execute("BEGIN") != SQLITE_OK) return;
  Statement versions(catalogueConnection(), "SELECT version FROM KestroConfig");
  versions.step();
  reading_ = true;
  // By its full name: readers open it from threads that do not care which
  // folder is current.
  if (const char* fileName = sqlite3_db_filename(catalogueConnection().handle(), "main")) {
    if (*fileName != '\0') openCatalogueReaders(fileName);
  }
}

std::string DatabaseWrapper::fullFileName() const {
  if (!catalogueConnection().isOpen()) return {};
  const char* fileName = sqlite3_db_filename(catalogueConnection().handle(), "main");
  return fileName != nullptr ? fileName : "";
}

void DatabaseWrapper::createTagTable(const std::string& tagName) {
  // A failure here shows at the first insert into the table.
  catalogueConnection().execute(createTagTableSql(tagName));
}

bool DatabaseWrapper::checkWrite(int result) {
  if (!ok()) return false;
  if (result == SQLITE_OK || result == SQLITE_DONE || result == SQLITE_ROW) return true;
  fail("cannot write to", catalogueConnection().lastError());
  return false;
}

void DatabaseWrapper::fail(const std::string& what, const std::string& reason) {
  if (ok()) failure_ = what + " " + catalogueFile() + ": " + reason;
}

}  // namespace kestro
