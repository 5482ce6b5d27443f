#include "catalogue/follow/refresh.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/catalogue_reader.h"
#include "catalogue/file_state_table.h"
#include "catalogue/follow/known_files_cursor.h"
#include "catalogue/formats_read.h"
#include "catalogue/music_scan.h"
#include "catalogue/recorded_tags.h"
#include "catalogue/scan_progress.h"
#include "platform/console.h"
#include "platform/file_state.h"
#include "platform/free_memory.h"
#include "text/text.h"

namespace kestro {
namespace {

// Negative: in KiB rather than pages.
constexpr long long kRefreshCacheKiB = -64 * 1024;

// The walk itself mostly waits for listings, so one more thread than there
// are cores keeps the cores busy.
int listingThreads() {
  constexpr int kMostThreads = 8;
  return std::min<int>(kMostThreads, static_cast<int>(std::thread::hardware_concurrency()) + 1);
}

bool succeeded(int result) { return result == SQLITE_OK || result == SQLITE_DONE || result == SQLITE_ROW; }

class Refresh : public MusicScanVisitor {
 public:
  // `writeCacheKiB`, when not 0, is the page cache the refresh takes once
  // it writes.
  Refresh(Connection& connection, WorkerPool& readers, RefreshReading reading,
          const RefreshScope* scope, long long writeCacheKiB)
      : connection_(connection),
        readers_(readers),
        reading_(reading),
        scope_(scope),
        writeCacheKiB_(writeCacheKiB) {}

  std::optional<RefreshFailure> run(const std::string& musicFolder) {
    // BEGIN IMMEDIATE: no other writer can come between the look at the
    // catalogue and the changes made from it.
    if (check(connection_.execute("BEGIN IMMEDIATE"))) {
      // The readers first, while this process is small and has no other
      // thread.
      readers_.startWorkers();
      // A refresh of everything looks at every file's state, which is most
      // of its time when few files changed: threads do that ahead of the
      // walk, and start while the catalogue is read.
      if (!scope_) listedAhead_ = listMusicFolderAhead(musicFolder, listingThreads());
      prepare();
      if (ok() && scope_) loadKnownFiles();
      if (ok() && !scope_) cursor_.emplace(connection_);
      if (ok()) {
        readers_.beginRun([this](std::size_t, WorkerPool::Answer& answer) { importFile(answer); });
        const int unlisted = scan(musicFolder);
        if (ok() && !scope_) considerFilesOutOfOrder();
        if (unlisted > 0) {
          writeStandardError(formatString(
              "kestro: %d folder%s of the music folder could not be read; the files in %s stay in "
              "the catalogue as they were\n",
              unlisted, unlisted == 1 ? "" : "s", unlisted == 1 ? "it" : "them"));
        }
        // Unlike a file that kills or stalls its reader, readers that
        // cannot run say nothing about the files: nothing is committed.
        if (ok()) {
          const std::string readersFailure = readers_.endRun();
          if (!readersFailure.empty()) cannotRead(readersFailure);
        }
      }
      if (ok()) removeGoneFiles();
      if (ok()) dropEmptyTagTables();
      if (ok() && reading_ == RefreshReading::kSwitchingToAllFormats) check(markReadingAllFormats(connection_));
      if (ok() && reading_ == RefreshReading::kSwitchingTags) {
        check(markTagReading(connection_, tagReading()));
        if (ok() && tagReading().formats == TagFormats::kAll) check(markReadingAllFormats(connection_));
      }
      finishStatements();
      if (ok()) check(connection_.execute("COMMIT"));
      if (!ok()) connection_.execute("ROLLBACK");
    }
    return failure_;
  }

  // Only once committed.
  std::vector<ChangedFile> changed() const { return ok() ? changed_ : std::vector<ChangedFile>{}; }

 private:
  // A file handed to the readers: a known one (`key`) read again, or a new
  // one (key 0).
  struct Awaiting {
    std::string dir;
    std::string name;
    long long key = 0;
    std::optional<FileState> state;
    bool unchanged = false;  // asked for only in case it reads differently
  };

  bool ok() const { return !failure_; }
  bool goingOn() const override { return ok(); }

  // The files read again change pages all over the catalogue. Out of
  // SQLite's small default cache, every spill in the middle of the
  // transaction syncs the journal once more. A refresh that finds nothing
  // changed only reads, each page once: in the small cache the pages it
  // has read are used again, rather than more memory taken, faulted in and
  // given back for each.
  void beforeWriting() {
    if (writeCacheKiB_ == 0 || writeCacheGrown_) return;
    writeCacheGrown_ = true;
    connection_.execute(formatString("PRAGMA cache_size=%lld", writeCacheKiB_));
  }

  bool check(int result) {
    if (!ok()) return false;
    if (succeeded(result)) return true;
    failure_ = RefreshFailure{"cannot write to", connection_.lastError()};
    return false;
  }

  void cannotRead(const std::string& why) {
    if (ok()) failure_ = RefreshFailure{"cannot refresh", "no tags can be read: " + why};
  }

  void prepare() {
    Statement present(connection_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    present.bindTextInPlace(1, kFileStateTable);
    const int found = present.step();
    if (!check(found)) return;
    // A catalogue made before states were remembered: every file is read
    // once, and remembered from then on.
    if (found != SQLITE_ROW && !check(connection_.execute(kCreateFileStateTableSql))) return;
    for (const std::string& table : tagTables(connection_)) tagTables_.insert(table.substr(4));
    insertFile_ = Statement(connection_, "INSERT INTO files (filename,path,tags) VALUES(?,?,?)");
    updateTags_ = Statement(connection_, "UPDATE files SET tags=? WHERE key=?");
    selectTags_ = Statement(connection_, "SELECT tags FROM files WHERE key=?");
    deleteFile_ = Statement(connection_, "DELETE FROM files WHERE key=?");
    states_.emplace(connection_);
  }

  // A refresh of part of the music folder looks the files it walks up in
  // the catalogue's files of that part, all read at once.
  void loadKnownFiles() {
    // One pass over the catalogue for the whole scope: without an index on
    // the paths, each folder or file looked up alone would cost a pass of
    // its own, and a burst of changes as many passes as files. SQLite picks
    // the rows of the scope's folders in that pass: handing every row of a
    // million to this loop would take seconds.
    std::unordered_set<std::string> folders(scope_->folders.begin(), scope_->folders.end());
    std::unordered_set<std::string> files;
    std::set<std::string> filesFolders;
    for (const auto& [dir, name] : scope_->files) {
      files.insert(dir + '\0' + name);
      filesFolders.insert(dir);
    }
    std::vector<std::string> bound;
    std::string where;
    if (!filesFolders.empty()) {
      where = "f.path IN (";
      for (const std::string& dir : filesFolders) {
        where += bound.empty() ? "?" : ",?";
        bound.push_back(dir);
      }
      where += ")";
    }
    for (const std::string& folder : folders) {
      // Every path below the folder, which ends with a backslash: from it
      // up to the same with ']', the byte after the backslash.
      where += std::string(where.empty() ? "" : " OR ") + "(f.path >= ? AND f.path < ?)";
      bound.push_back(folder);
      bound.push_back(folder.substr(0, folder.size() - 1) + ']');
    }
    // SQLite takes at most 32,766 values; far fewer than that is a scope
    // as large as the catalogue anyway.
    constexpr std::size_t kMostBound = 1000;
    if (bound.size() > kMostBound || where.empty()) {
      bound.clear();
      where = "1";
    }
    Statement all(connection_,
                  "SELECT f.key, f.path, f.filename, s.size, s.modified, s.volume, s.fileIndex "
                  "FROM files f LEFT JOIN KestroFileState s ON s.fileId = f.key WHERE " +
                      where);
    for (std::size_t i = 0; i < bound.size(); ++i) all.bindTextInPlace(static_cast<int>(i) + 1, bound[i]);
    loadKnownFiles(all, [&](const std::string& path, std::string_view name) {
      if (!files.empty() && files.count(path + '\0' + std::string(name)) != 0) return true;
      if (folders.empty()) return false;
      // The path itself and each folder above it, each ending with a
      // backslash.
      for (std::size_t end = path.find('\\'); end != std::string::npos; end = path.find('\\', end + 1)) {
        if (folders.count(path.substr(0, end + 1)) != 0) return true;
      }
      return false;
    });
  }

  void loadKnownFiles(Statement& files,
                      const std::function<bool(const std::string&, std::string_view)>& inScope) {
    // Rows come in key order, which is mostly folder by folder: the folder
    // of the row before is looked up again only when the path changes.
    std::string path;
    std::unordered_map<std::string, KnownFile>* folder = nullptr;
    int result = files.step();
    for (; result == SQLITE_ROW; result = files.step()) {
      const std::string_view rowPath = files.columnTextView(1).value_or("");
      if (!folder || rowPath != path) {
        path.assign(rowPath);
        folder = &known_[path];
      }
      const std::string_view name = files.columnTextView(2).value_or("");
      if (!inScope(path, name)) continue;
      KnownFile known;
      known.key = files.columnInt64(0);
      known.dir = path;
      known.name = name;
      if (files.columnTextView(3)) {
        known.state = FileState{files.columnInt64(3), files.columnInt64(4),
                                static_cast<std::uint64_t>(files.columnInt64(5)),
                                static_cast<std::uint64_t>(files.columnInt64(6))};
      }
      folder->insert_or_assign(std::string(name), known);
    }
    check(result);
  }

  // Walks what the refresh looks at; returns how many folders below it
  // could not be listed.
  int scan(const std::string& musicFolder) {
    if (!scope_) return scanMusicFolder(musicFolder, *this, listedAhead_.get());
    for (const std::string& folder : scope_->folders) {
      if (!ok()) break;
      if (folder == musicFolder) {
        scanMusicFolder(musicFolder, *this);
      } else {
        scanMusicSubfolder(musicFolder, folder, *this);
      }
    }
    for (const auto& [dir, name] : scope_->files) {
      if (!ok()) break;
      file(dir, name, fileStateOf(dir + name));
    }
    // Those that are gone are not counted: their files went with them.
    return static_cast<int>(unlistedFolders_.size());
  }

  void file(const std::string& dir, const std::string& name,
            const std::optional<FileState>& state) override {
    // Gone while the folder was listed: not seen, so gone.
    if (!state) return;
    progress_.fileSeen();
    if (!scope_) {
      fileInWalkOrder(dir, name, *state);
      return;
    }
    // A folder's files come one after the other.
    if (!knownInFolder_ || dir != knownInFolderDir_) {
      const auto folder = known_.find(dir);
      knownInFolder_ = folder != known_.end() ? &folder->second : &noneKnown_;
      knownInFolderDir_ = dir;
    }
    KnownFile* known = nullptr;
    if (const auto entry = knownInFolder_->find(name); entry != knownInFolder_->end()) {
      known = &entry->second;
    }
    consider(dir, name, *state, known);
  }

  // The walk and the catalogue read in key order go mostly side by side: a
  // catalogued file the walk has gone past without finding is gone, or out
  // of order; a walked file not at the catalogue's cursor is new, or out of
  // order. Both kinds are kept aside and matched once the walk is over.
  void fileInWalkOrder(const std::string& dir, const std::string& name, const FileState& state) {
    KnownFile* known = cursor_->current();
    while (known && walkOrderLess(known->dir, known->name, dir, name)) {
      passedOver_.push_back(std::move(*known));
      cursor_->advance();
      known = cursor_->current();
    }
    if (known && known->dir == dir && known->name == name) {
      consider(dir, name, state, known);
      cursor_->advance();
      return;
    }
    notAtCursor_.push_back({dir, name, state});
  }

  void considerFilesOutOfOrder() {
    // All of the catalogue is read before any new file gets its row.
    for (KnownFile* known = cursor_->current(); known; known = cursor_->current()) {
      passedOver_.push_back(std::move(*known));
      cursor_->advance();
    }
    if (cursor_->failure() != 0) {
      failure_ = RefreshFailure{"cannot write to", connection_.lastError()};
      return;
    }
    std::unordered_map<std::string, KnownFile*> passedOver;
    for (KnownFile& known : passedOver_) passedOver[known.dir + '\0' + known.name] = &known;
    for (const NotAtCursor& file : notAtCursor_) {
      if (!ok()) return;
      const auto known = passedOver.find(file.dir + '\0' + file.name);
      consider(file.dir, file.name, file.state, known != passedOver.end() ? known->second : nullptr);
    }
  }

  // Hands a walked file to the readers unless it is `known` and unchanged.
  void consider(const std::string& dir, const std::string& name, const FileState& state, KnownFile* known) {
    bool unchanged = false;
    if (known) {
      known->seen = true;
      unchanged = known->state == state;
      if (unchanged && reading_ == RefreshReading::kChangedFiles) return;
    }
    awaiting_.push_back({dir, name, known ? known->key : 0, state, unchanged});
    // Switching tags, an unchanged file is read whole all the same.
    if (reading_ == RefreshReading::kSwitchingTags) unchanged = false;
    const std::string request = unchanged ? kUnchangedFileMark + dir + name : dir + name;
    if (!readers_.submit(tagReadingRequest(request))) cannotRead(readers_.endRun());
  }

  void musicFolderUnlisted(const std::string& dir, int error) override {
    // A music folder that is not there (a drive not mounted, say) is not a
    // reason to forget every file.
    unlistedFolders_.push_back(dir);
    writeStandardError("kestro: " + describeUnlistedMusicFolder(dir, error) +
                       "; the catalogue is left as it was\n");
  }

  void folderUnlisted(const std::string& dir, int error, int count) override {
    // Looked at because something changed there: a folder no longer there
    // was deleted or moved away, and its files with it.
    if (scope_ && (error == ENOENT || error == ENOTDIR)) return;
    unlistedFolders_.push_back(dir);
    // A tree of thousands of locked folders must not bury the other messages.
    constexpr int kFoldersNamed = 20;
    if (count <= kFoldersNamed) {
      writeStandardError("kestro: cannot read the folder " + dir + ": " + std::strerror(error) +
                         "; its files stay in the catalogue as they were\n");
    }
  }

  // Answers come in the order the files were handed over, so new files get
  // their keys in the order of the scan.
  void importFile(WorkerPool::Answer& answer) {
    const Awaiting file = std::move(awaiting_.front());
    awaiting_.pop_front();
    progress_.tagsRead();
    if (!ok()) return;
    if (file.unchanged && answer.ok && answer.data == kReadAsBefore) return;
    const RecordedTags recorded = recordedTagsOfAnswer(answer, file.dir + file.name);
    beforeWriting();
    long long key = file.key;
    if (key == 0) {
      insertFile_.bindTextInPlace(1, file.name);
      insertFile_.bindTextInPlace(2, file.dir);
      bindTagList(insertFile_, 3, recorded.tagList);
      const int inserted = insertFile_.step();
      insertFile_.reset();
      if (!check(inserted)) return;
      key = connection_.lastInsertRowid();
      if (!insertTags(key, recorded)) return;
      changed_.push_back({key, file.dir, file.name});
    } else {
      const std::optional<bool> updated = updateTags(key, recorded);
      if (!updated) return;
      // A file read again only in case it reads differently, and reading
      // the same, did not change at all.
      if (*updated || !file.unchanged) changed_.push_back({key, file.dir, file.name, !*updated});
    }
    check(states_->write(key, file.state));
  }

  static void bindTagList(Statement& statement, int index, const std::optional<std::string>& tagList) {
    if (tagList) {
      statement.bindTextInPlace(index, *tagList);
    } else {
      statement.bindNull(index);
    }
  }

  // Brings file `key`'s rows to `recorded`; returns whether anything
  // changed, or nothing on a failure. Only the tags whose values differ are
  // written: a retag mostly changes one tag, and each tag's rows sit in a
  // table and two indexes of their own, spread over the whole catalogue.
  // Rows left as they are keep their keys, and so does the row of a tag
  // with one value before and after.
  std::optional<bool> updateTags(long long key, const RecordedTags& recorded) {
    bool changed = false;
    selectTags_.bindInt(1, key);
    std::optional<std::string> tagList;
    if (selectTags_.step() == SQLITE_ROW) tagList = selectTags_.columnText(0);
    selectTags_.reset();
    if (tagList != recorded.tagList) {
      bindTagList(updateTags_, 1, recorded.tagList);
      updateTags_.bindInt(2, key);
      const int updated = updateTags_.step();
      updateTags_.reset();
      if (!check(updated)) return std::nullopt;
      changed = true;
    }
    std::set<std::string> tagNames = tagTables_;
    tagNames.insert(recordedTagNames().begin(), recordedTagNames().end());
    for (const std::string& tagName : tagNames) {
      std::vector<std::string> wanted;
      for (const auto& [recordedName, value] : recorded.values) {
        if (recordedName == tagName) wanted.push_back(value);
      }
      std::vector<std::string> held;
      if (tagTables_.count(tagName) != 0) {
        Statement& values =
            statementFor(selectValues_, tagName, "SELECT value FROM ", " WHERE fileId=? ORDER BY key");
        values.bindInt(1, key);
        while (values.step() == SQLITE_ROW) held.push_back(values.columnText(0).value_or(""));
        values.reset();
      }
      if (held == wanted) continue;
      changed = true;
      if (held.size() == 1 && wanted.size() == 1) {
        // In place: the row keeps its key and the file index its entry,
        // so only the row's page and the value index change.
        Statement& update =
            statementFor(updateValues_, tagName, "UPDATE ", " SET value=? WHERE fileId=?");
        update.bindTextInPlace(1, wanted.front());
        update.bindInt(2, key);
        const int updated = update.step();
        update.reset();
        if (!check(updated)) return std::nullopt;
        continue;
      }
      if (!held.empty() && !deleteTagRows(tagName, key)) return std::nullopt;
      for (const std::string& value : wanted) {
        if (!insertTagRow(key, tagName, value)) return std::nullopt;
      }
    }
    return changed;
  }

  bool deleteTags(long long key) {
    for (const std::string& tagName : tagTables_) {
      if (!deleteTagRows(tagName, key)) return false;
    }
    return true;
  }

  bool deleteTagRows(const std::string& tagName, long long key) {
    Statement& remove = statementFor(deleteValues_, tagName, "DELETE FROM ", " WHERE fileId=?");
    remove.bindInt(1, key);
    const int removed = remove.step();
    remove.reset();
    return check(removed);
  }

  bool insertTags(long long key, const RecordedTags& recorded) {
    for (const auto& [tagName, value] : recorded.values) {
      if (!insertTagRow(key, tagName, value)) return false;
    }
    return true;
  }

  bool insertTagRow(long long key, const std::string& tagName, const std::string& value) {
    // A tag no file had before gets its table, with the indexes a rebuild
    // gives it.
    if (tagTables_.count(tagName) == 0) {
      if (!check(connection_.execute(createTagTableSql(tagName))) ||
          !check(connection_.execute(createTagIndexesSql(tagName)))) {
        return false;
      }
      tagTables_.insert(tagName);
    }
    Statement& insert = statementFor(insertValues_, tagName, "INSERT INTO ", " (fileId,value) VALUES(?,?)");
    insert.bindInt(1, key);
    insert.bindTextInPlace(2, value);
    const int inserted = insert.step();
    insert.reset();
    return check(inserted);
  }

  // The statement on tag `tagName`'s table whose text is `before`, the
  // table's SQL name and `after`, prepared once per refresh.
  Statement& statementFor(std::unordered_map<std::string, Statement>& cache, const std::string& tagName,
                          const char* before, const char* after) {
    auto found = cache.find(tagName);
    if (found == cache.end()) {
      found = cache.emplace(tagName, Statement(connection_, before + tagTableSqlName(tagName) + after)).first;
    }
    return found->second;
  }

  bool insideUnlistedFolder(const std::string& dir) const {
    for (const std::string& folder : unlistedFolders_) {
      if (dir.compare(0, folder.size(), folder) == 0) return true;
    }
    return false;
  }

  // Only once every new file has its key: a key freed here is never handed
  // to a file found in the same refresh.
  void removeGoneFiles() {
    for (const auto& [dir, files] : known_) {
      for (const auto& [name, known] : files) {
        if (!removeIfGone(known)) return;
      }
    }
    for (const KnownFile& known : passedOver_) {
      if (!removeIfGone(known)) return;
    }
  }

  bool removeIfGone(const KnownFile& known) {
    if (known.seen || insideUnlistedFolder(known.dir)) return true;
    beforeWriting();
    deleteFile_.bindInt(1, known.key);
    const int removed = deleteFile_.step();
    deleteFile_.reset();
    if (!check(removed) || !deleteTags(known.key) || !check(states_->write(known.key, std::nullopt))) {
      return false;
    }
    changed_.push_back({known.key, known.dir, known.name});
    return true;
  }

  // As a rebuild makes a tag's table only once a file has the tag, a table
  // no file has a row in any more goes, with its indexes.
  void dropEmptyTagTables() {
    for (auto tagName = tagTables_.begin(); tagName != tagTables_.end() && ok();) {
      int found;
      {
        Statement any(connection_, "SELECT 1 FROM " + tagTableSqlName(*tagName) + " LIMIT 1");
        found = any.step();
      }
      if (!check(found)) return;
      if (found == SQLITE_ROW) {
        ++tagName;
        continue;
      }
      // Its cached statements hold the table; they go first.
      selectValues_.erase(*tagName);
      updateValues_.erase(*tagName);
      deleteValues_.erase(*tagName);
      insertValues_.erase(*tagName);
      if (!check(connection_.execute("DROP TABLE " + tagTableSqlName(*tagName)))) return;
      tagName = tagTables_.erase(tagName);
    }
  }

  void finishStatements() {
    insertFile_ = Statement();
    updateTags_ = Statement();
    selectTags_ = Statement();
    deleteFile_ = Statement();
    selectValues_.clear();
    updateValues_.clear();
    deleteValues_.clear();
    insertValues_.clear();
    states_.reset();
    cursor_.reset();
  }

  Connection& connection_;
  WorkerPool& readers_;
  const RefreshReading reading_;
  const RefreshScope* scope_;
  const long long writeCacheKiB_;
  bool writeCacheGrown_ = false;
  std::optional<RefreshFailure> failure_;
  std::vector<ChangedFile> changed_;
  // The catalogued files by folder, then name.
  // A refresh of part of the music folder: the catalogued files of that
  // part, by folder, then name.
  std::unordered_map<std::string, std::unordered_map<std::string, KnownFile>> known_;
  std::unordered_map<std::string, KnownFile> noneKnown_;
  std::unordered_map<std::string, KnownFile>* knownInFolder_ = nullptr;  // those of knownInFolderDir_
  std::string knownInFolderDir_;
  // A refresh of everything: the catalogue in key order, beside the walk.
  std::optional<KnownFilesCursor> cursor_;
  std::vector<KnownFile> passedOver_;  // not found where the cursor passed them
  struct NotAtCursor {
    std::string dir;
    std::string name;
    FileState state;
  };
  std::vector<NotAtCursor> notAtCursor_;  // walked, but not where the cursor was
  std::deque<Awaiting> awaiting_;
  std::vector<std::string> unlistedFolders_;
  std::set<std::string> tagTables_;  // tag names whose table exists
  Statement insertFile_;
  Statement updateTags_;
  Statement selectTags_;
  Statement deleteFile_;
  std::unordered_map<std::string, Statement> selectValues_;
  std::unordered_map<std::string, Statement> updateValues_;
  std::unordered_map<std::string, Statement> deleteValues_;
  std::unordered_map<std::string, Statement> insertValues_;
  std::optional<FileStateWriter> states_;
  ScanProgress progress_;
  std::unique_ptr<FolderPrefetch> listedAhead_;
};

}  // namespace

std::optional<RefreshFailure> refreshCatalogue(Connection& connection, WorkerPool& readers,
                                               const std::string& musicFolder, RefreshReading reading,
                                               const RefreshScope* scope, std::vector<ChangedFile>* changed) {
  // A refresh of everything takes a larger cache once it writes (see
  // Refresh::beforeWriting); its pages are taken only as they are used, and
  // given back at the end. A refresh of part of the music folder changes
  // few pages, and the pass over the catalogue that finds its files gains
  // nothing from keeping the pages it read: it keeps the cache it has, and
  // nothing to give back.
  const bool everything = scope == nullptr;
  long long cacheSize = 0;
  if (everything) {
    Statement current(connection, "PRAGMA cache_size");
    if (current.step() == SQLITE_ROW) cacheSize = current.columnInt64(0);
  }
  std::optional<RefreshFailure> failure;
  {
    Refresh refresh(connection, readers, reading, scope, cacheSize != 0 ? kRefreshCacheKiB : 0);
    failure = refresh.run(musicFolder);
    if (changed) *changed = refresh.changed();
  }
  if (cacheSize != 0) connection.execute(formatString("PRAGMA cache_size=%lld", cacheSize));
  if (everything) {
    // What the refresh held (the pages it read, the files it looked at) is
    // not kept by a process that goes on to serve a volume for hours.
    connection.releaseMemory();
    releaseFreeMemory();
  }
  return failure;
}

}  // namespace kestro
