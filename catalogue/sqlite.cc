/*
 * Wraps an SQLite connection and its prepared statements in objects that own their handles. The
 * ways of opening lead to openWith, which closes the old handle first and, on failure, keeps the
 * error text, as the handle that held it is closed. A null handle marks a closed connection or a
 * statement that did not prepare; calls on it do nothing, or return SQLITE_MISUSE or an empty
 * value.
 */
#include "catalogue/sqlite.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/private_file.h"
#include "platform/system_error.h"

namespace kestro {
namespace {

// SQLite keeps the system's error code of the last failed file call; it
// means something only when the result says a file call failed. A write
// that fails as a transaction commits leaves it only with the file.
std::string messageOf(sqlite3* handle) {
  // Copied at once, since later calls on the handle may overwrite SQLite's own text.
  std::string message = sqlite3_errmsg(handle);
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE, 778, gives 10,
  // SQLITE_IOERR.
  const int primary = sqlite3_extended_errcode(handle) & 0xff;
  int systemError = sqlite3_system_errno(handle);
  if (systemError == 0 && primary == SQLITE_IOERR &&
      sqlite3_file_control(handle, "main", SQLITE_FCNTL_LAST_ERRNO, &systemError) != SQLITE_OK) {
    systemError = 0;
  }
  if ((primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) && systemError != 0) {
    message += ": " + systemErrorText(systemError);
  }
  return message;
}

}  // namespace

int Connection::open(const std::string& fileName) {
  // FULLMUTEX lets threads share the connection, and gives ConnectionLock a mutex to hold.
  return openWith(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
}

int Connection::openExisting(const std::string& fileName) {
  return openWith(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
}

int Connection::create(const std::string& fileName, const std::string& rightsOf) {
  close();
  // SQLite, refused the creation, retries to open the file read-only and
  // then reports why that failed ("No such file or directory"), not why
  // the creation did; creating the empty file first keeps the real reason.
  // Its journal and write-ahead log take the file's rights.
  const std::string problem = createPrivateFile(fileName, rightsOf);
  if (!problem.empty()) {
    openError_ = "unable to create database file: " + problem;
    return SQLITE_CANTOPEN;
  }
  // No CREATE flag is needed: the file exists by now, and SQLite takes an empty file as an empty
  // database.
  return openWith(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
}

int Connection::openForReading(const std::string& fileName) {
  // NOMUTEX leaves out the connection's mutex, so threads must not use this connection at the same
  // time, and a ConnectionLock on it holds nothing.
  return openWith(fileName, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

int Connection::openWith(const std::string& fileName, int flags) {
  close();
  const int result = sqlite3_open_v2(fileName.c_str(), &handle_, flags, nullptr);
  if (result != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the message and still
    // has to be closed. It is null when there was no memory for one.
    openError_ = handle_ != nullptr ? messageOf(handle_) : sqlite3_errstr(result);
    sqlite3_close(handle_);
    handle_ = nullptr;
  }
  return result;
}

void Connection::releaseMemory() {
  if (handle_ != nullptr) sqlite3_db_release_memory(handle_);
}

// Keeps other threads off the connection across several calls, such as an insert and
// lastInsertRowid. The mutex is recursive, so the holder can go on using the connection; it
// belongs to the connection, which must outlive the lock. Entering or leaving a null mutex does
// nothing.
ConnectionLock::ConnectionLock(const Connection& connection)
    : mutex_(connection.handle() != nullptr ? sqlite3_db_mutex(connection.handle()) : nullptr) {
  sqlite3_mutex_enter(mutex_);
}

ConnectionLock::~ConnectionLock() { sqlite3_mutex_leave(mutex_); }

void Connection::close() {
  if (handle_ != nullptr) {
    // Statements have to be finalized before this, as sqlite3_close refuses while one is left.
    sqlite3_close(handle_);
    handle_ = nullptr;
  }
}

int Connection::execute(const std::string& sql) {
  if (handle_ == nullptr) return SQLITE_MISUSE;
  return sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr);
}

long long Connection::lastInsertRowid() const {
  return handle_ != nullptr ? sqlite3_last_insert_rowid(handle_) : 0;
}

std::string Connection::lastError() const {
  return handle_ != nullptr ? messageOf(handle_) : openError_;
}

Statement::Statement(const Connection& connection, const std::string& sql) {
  if (!connection.isOpen()) {
    prepareResult_ = SQLITE_MISUSE;
    return;
  }
  // The length counts the closing NUL, which spares SQLite a copy of the text. Only the first
  // statement in `sql` is compiled.
  prepareResult_ = sqlite3_prepare_v2(connection.handle(), sql.c_str(),
                                      static_cast<int>(sql.size()) + 1, &handle_, nullptr);
  if (prepareResult_ != SQLITE_OK) {
    sqlite3_finalize(handle_);
    handle_ = nullptr;
  }
}

Statement::~Statement() { finalize(); }

Statement::Statement(Statement&& other) noexcept
    : handle_(other.handle_), prepareResult_(other.prepareResult_) {
  // Otherwise both destructors would finalize the same statement.
  other.handle_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    finalize();
    handle_ = other.handle_;
    prepareResult_ = other.prepareResult_;
    other.handle_ = nullptr;
  }
  return *this;
}

void Statement::finalize() {
  if (handle_ != nullptr) {
    sqlite3_finalize(handle_);
    handle_ = nullptr;
  }
}

void Statement::bindText(int index, const std::string& text) {
  if (handle_ != nullptr) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before
    // step().
    sqlite3_bind_text(handle_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

void Statement::bindTextInPlace(int index, std::string_view text) {
  if (handle_ != nullptr) {
    // SQLITE_STATIC makes no copy: the bytes must stay unchanged until the parameter is bound
    // again or the statement is finalized. A view with a null data pointer binds NULL, not empty
    // text.
    sqlite3_bind_text(handle_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
}

void Statement::bindInt(int index, long long value) {
  if (handle_ != nullptr) sqlite3_bind_int64(handle_, index, value);
}

void Statement::bindNull(int index) {
  if (handle_ != nullptr) sqlite3_bind_null(handle_, index);
}

int Statement::step() { return handle_ != nullptr ? sqlite3_step(handle_) : SQLITE_MISUSE; }

void Statement::reset() {
  // Bindings survive a reset; clearBindings() sets them to NULL.
  if (handle_ != nullptr) sqlite3_reset(handle_);
}

void Statement::clearBindings() {
  if (handle_ != nullptr) sqlite3_clear_bindings(handle_);
}

int Statement::columnInt(int column) const {
  // Gives the low 32 bits of a larger value, and 0 for NULL; keys that may outgrow an int need
  // columnInt64.
  return handle_ != nullptr ? sqlite3_column_int(handle_, column) : 0;
}

long long Statement::columnInt64(int column) const {
  return handle_ != nullptr ? sqlite3_column_int64(handle_, column) : 0;
}

std::optional<std::string> Statement::columnText(int column) const {
  const auto view = columnTextView(column);
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::optional<std::string_view> Statement::columnTextView(int column) const {
  if (handle_ == nullptr) return std::nullopt;
  // The text is fetched before its size, because fetching may convert the value and change its
  // length. The view points into SQLite's memory and ends with the next step(), reset() or
  // finalize().
  const auto* text = sqlite3_column_text(handle_, column);
  if (text == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

}  // namespace kestro
