// The catalogue: "files.db" in the working directory, holding one row per
// file of the music folder "c:\test\" and one table per tag. Constructing a
// DatabaseWrapper opens the catalogue and, when it does not carry the current
// schema version, rebuilds it from the music folder; destroying it closes
// the catalogue connection. A files.db that is not a catalogue of ours is
// never deleted.
//
// Ownership: the catalogue connection is process-wide (catalogueConnection())
// and lives from construction to destruction of the one DatabaseWrapper.
// Threads: construct and destroy on one thread; in between, the connection
// (serialized mode) may be read from any thread.
#pragma once

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/sqlite.h"
#include "catalogue/tag_reader.h"
#include "platform/directory_lock.h"
#include "platform/folder_listing.h"
#include "platform/worker_pool.h"

namespace kestro {

inline constexpr int kSchemaVersion = 256;
inline constexpr const char* kCatalogueFileName = "files.db";
inline constexpr const char* kMusicFolder = "c:\\test\\";

// The one connection to the catalogue, open while a DatabaseWrapper lives.
Connection& catalogueConnection();

// The limits of each process that reads tags during a rebuild (by default
// 1 GiB and 10 s a file). For tests; call before constructing.
void setTagReadingLimits(const WorkerLimits& limits);

// Which tags a rebuild reads (by default ID3 only). Call before constructing.
void setTagFormats(TagFormats formats);

class DatabaseWrapper {
 public:
  DatabaseWrapper();
  ~DatabaseWrapper();
  DatabaseWrapper(const DatabaseWrapper&) = delete;
  DatabaseWrapper& operator=(const DatabaseWrapper&) = delete;

  // False when the catalogue could not be opened, deleted, created or
  // written; `failure()` then names the file and the reason, and the
  // catalogue must not be used.
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // Builds the schema and fills it from the music folder, as one transaction.
  void createTables();
  // Adds a row to `files`, and its tags, for every file below `dir` (ends
  // with a backslash), in the order of the scan. Files are handed to the
  // readers as they are found; a row is added once its tags are known.
  void addDirectory(std::string dir, int depth);
  void createTagTable(const std::string& tagName);

  // From here until destruction the catalogue is only read. Call on the
  // constructing thread, before other threads use the connection.
  void beginReading();

 private:
  // Why the catalogue is to be rebuilt ("" when there is nothing worth a
  // word: no catalogue, or an empty file), or nothing when it is current or
  // must be left alone (then failure() says why). Opens the catalogue
  // connection when the file exists.
  std::optional<std::string> reasonToRebuild();
  void rebuild();
  // Deletes a partial catalogue and its journal. `leftOver`: one found
  // before a rebuild, which is first made sure to be no other process's
  // rebuild in progress; failing to delete it fails this rebuild.
  bool removePartialCatalogue(const std::string& partial, bool leftOver);
  void addFile(const std::string& dir, const std::string& name);
  void reportUnreadableFolder(const std::string& folder, int error);
  void importFile(WorkerPool::Answer& answer);
  // Records tag `tagName` with text `value` for file `key`.
  bool addTag(const std::string& tagName, long long key, const std::string& value);
  void indexTagTables();
  // Notes the first failing write; later steps of the rebuild are skipped.
  bool checkWrite(int result);
  void fail(const std::string& what, const std::string& reason);

  std::string failure_;
  bool reading_ = false;
  WorkingDirectoryLock directoryLock_;
  // Identities (device, inode) of the folders the scan is inside, so that a
  // link back up the tree is not followed round.
  std::vector<FolderIdentity> descentPath_;
  // The readers of a rebuild, and the files (folder, name) handed to them
  // whose rows wait for their tags, oldest first.
  std::optional<WorkerPool> readers_;
  std::deque<std::pair<std::string, std::string>> awaitingTags_;
  // Statements reused for every row of a rebuild; finalized before commit.
  Statement insertFile_;
  std::vector<std::pair<std::string, Statement>> insertTag_;
  std::set<std::string> tagTablesWithRows_;
  int unreadableFolders_ = 0;
};

}  // namespace kestro
