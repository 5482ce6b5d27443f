// Owning wrappers for SQLite handles. A Statement must be destroyed before the
// Connection it was prepared on is closed (sqlite3_close refuses while a
// statement lives), so owners declare their connection before their
// statements. Thread safety is SQLite's: a connection opened in serialized
// mode may be used from any thread; each Statement belongs to one thread at a
// time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_mutex;

namespace kestro {

class Connection {
 public:
  Connection() = default;
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens `fileName` for reading and writing, creating it when missing, in
  // serialized threading mode. Returns SQLite's result code; on failure the
  // connection stays closed and `lastError()` says why.
  int open(const std::string& fileName);
  // Opens `fileName` like open(), but only when it exists.
  int openExisting(const std::string& fileName);
  // Creates `fileName`, which must not exist, and opens it like open(); the
  // file is its user's alone, or has the rights of `rightsOf` when that
  // file exists (platform/private_file.h).
  int create(const std::string& fileName, const std::string& rightsOf = "");
  // Opens an existing `fileName` read-only for one thread at a time: without
  // SQLite's connection mutex, which otherwise is taken on every call.
  int openForReading(const std::string& fileName);
  void close();
  // Frees what the connection's page cache holds and does not need.
  void releaseMemory();
  bool isOpen() const { return handle_ != nullptr; }
  sqlite3* handle() const { return handle_; }

  // Runs statement text that yields no rows of interest. Returns SQLite's
  // result code.
  int execute(const std::string& sql);
  // The rowid the last successful INSERT on this connection gave its row.
  long long lastInsertRowid() const;
  // SQLite's message, and the system's reason where a file call failed
  // ("unable to open database file: Permission denied").
  std::string lastError() const;

 private:
  int openWith(const std::string& fileName, int flags);

  sqlite3* handle_ = nullptr;
  std::string openError_;
};

// Holds a serialized connection's lock for a run of calls, each of which
// would otherwise take and give it back on its own. Nothing for a connection
// without the lock.
class ConnectionLock {
 public:
  explicit ConnectionLock(const Connection& connection);
  ~ConnectionLock();
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

class Statement {
 public:
  Statement() = default;
  // Prepares `sql`; isPrepared() tells whether that worked.
  Statement(const Connection& connection, const std::string& sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool isPrepared() const { return handle_ != nullptr; }
  int prepareResult() const { return prepareResult_; }

  // Binds text by copy; index counts from 1.
  void bindText(int index, const std::string& text);
  // Binds text without a copy, for a statement stepped while `text` lives:
  // the text must stay unchanged until the statement is reset.
  void bindTextInPlace(int index, std::string_view text);
  void bindInt(int index, long long value);
  void bindNull(int index);
  // Steps once. Returns SQLite's result code (SQLITE_ROW, SQLITE_DONE, or an
  // error); an unprepared statement answers SQLITE_MISUSE.
  int step();
  // Makes the statement ready to run again, bindings kept.
  void reset();
  // Unbinds every parameter, so that no text bound in place is held.
  void clearBindings();

  int columnInt(int column) const;
  long long columnInt64(int column) const;
  std::optional<std::string> columnText(int column) const;
  // The same text without a copy, valid until the next step or reset.
  std::optional<std::string_view> columnTextView(int column) const;

 private:
  void finalize();
  sqlite3_stmt* handle_ = nullptr;
  int prepareResult_ = 0;
};

}  // namespace kestro
