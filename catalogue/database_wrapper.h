// catalogue/: keeps files.db, the catalogue of the music folder's tags.
//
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
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/file_state_table.h"
#include "catalogue/follow/refresh.h"
#include "catalogue/music_scan.h"
#include "catalogue/scan_progress.h"
#include "catalogue/sqlite.h"
#include "platform/directory_lock.h"
#include "platform/drive_map.h"
#include "platform/file_state.h"
#include "platform/worker_pool.h"
#include "tags/tag_reader.h"

namespace kestro {

inline constexpr int kSchemaVersion = 256;

// The one connection to the catalogue, open while a DatabaseWrapper lives.
Connection& catalogueConnection();

// The limits of each process that reads tags during a rebuild (by default
// 1 GiB and 10 s a file). For tests; call before constructing.
void setTagReadingLimits(const WorkerLimits& limits);

// Which tags a rebuild or a refresh reads (by default ID3 only). Call
// before constructing.
void setTagFormats(TagFormats formats);

// Readers of tags as a rebuild has them: `workers` processes, with the
// limits and formats set above, started as they are first needed.
std::unique_ptr<WorkerPool> makeTagReaders(int workers);

// What is done with a catalogue that is current: used as it is, or first
// brought up to date with the music folder (catalogue/follow/refresh.h).
enum class CurrentCatalogue { kUse, kRefresh };

class DatabaseWrapper : private MusicScanVisitor {
 public:
  explicit DatabaseWrapper(CurrentCatalogue current = CurrentCatalogue::kUse);
  ~DatabaseWrapper();
  DatabaseWrapper(const DatabaseWrapper&) = delete;
  DatabaseWrapper& operator=(const DatabaseWrapper&) = delete;

  // False when the catalogue could not be opened, deleted, created or
  // written; `failure()` then names the file and the reason, and the
  // catalogue must not be used.
  bool ok() const { return failure_.empty(); }
  // True when a current catalogue was used as it was: neither built nor
  // brought up to date.
  bool reused() const { return reused_; }
  const std::string& failure() const { return failure_; }

  // Builds the schema and fills it from the music folder, as one
  // transaction. A music folder that cannot be listed leaves the catalogue
  // without its version, so that the next start builds it again.
  void createTables();
  void createTagTable(const std::string& tagName);

  // From here until destruction the catalogue is only read. Call on the
  // constructing thread, before other threads use the connection.
  // `changesWhileRead`: but for the changes a follower of the music folder
  // writes on a connection of its own (catalogue/follow/catalogue_follower.h), as
  // whole transactions that readers never wait for: the catalogue is in
  // SQLite's WAL mode until destruction, which puts it back.
  void beginReading(bool changesWhileRead = false);
  // The catalogue's file by its full name, as SQLite opened it; empty
  // when it is not open.
  std::string fullFileName() const;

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
  // Takes the catalogue from other kestros in this folder for `action`;
  // false (and failure() says why) when another one uses it.
  bool holdCatalogueAlone(bool locking, const std::string& action);
  void refresh(RefreshReading reading);
  // Before a refresh: reads every format where the catalogue was built so.
  void keepAllFormatsOfCatalogue();
  void startReaders();
  // The scan of a rebuild: a row is added to `files`, with its tags, for
  // every file below the music folder, in the order of the scan. Files are
  // handed to the readers as they are found; a row is added once its tags
  // are known.
  void enterFolder() override;
  void leaveFolder() override;
  void file(const std::string& dir, const std::string& name,
            const std::optional<FileState>& state) override;
  void musicFolderUnlisted(const std::string& dir, int error) override;
  void folderUnlisted(const std::string& dir, int error, int count) override;
  bool goingOn() const override { return ok(); }
  void importFile(WorkerPool::Answer& answer);
  // Records tag `tagName` with text `value` for file `key`.
  bool addTag(const std::string& tagName, long long key, const std::string& value);
  void indexTagTables();
  // Notes the first failing write; later steps of the rebuild are skipped.
  bool checkWrite(int result);
  void fail(const std::string& what, const std::string& reason);

  std::string failure_;
  bool reading_ = false;
  bool writeAheadLog_ = false;
  bool reused_ = false;
  // A current catalogue built reading ID3 alone, opened to read every format.
  bool builtWithoutAllFormats_ = false;
  bool builtWithOtherTags_ = false;
  WorkingDirectoryLock directoryLock_{catalogueFile()};
  // The readers of a rebuild, and the files handed to them whose rows wait
  // for their tags, oldest first, each with its state as it was before it
  // was read.
  struct AwaitingTags {
    std::string dir;
    std::string name;
    std::optional<FileState> state;
  };
  std::optional<WorkerPool> readers_;
  std::deque<AwaitingTags> awaitingTags_;
  std::optional<ScanProgress> progress_;
  bool musicFolderListed_ = true;
  // Statements reused for every row of a rebuild; finalized before commit.
  Statement insertFile_;
  std::optional<FileStateWriter> fileStates_;
  std::vector<std::pair<std::string, Statement>> insertTag_;
  std::set<std::string> tagTablesWithRows_;
};

}  // namespace kestro
