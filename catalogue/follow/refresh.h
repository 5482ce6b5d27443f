// catalogue/follow/: keeps the catalogue current with the music folder (--refresh, --watch).
//
// Brings a current catalogue up to date with the music folder: a file that
// is new gets rows with keys after the highest in use, a file that is gone
// loses its rows, a file whose state (platform/file_state.h) differs from
// the one remembered is read again, and a file that did not change is not
// opened and keeps its key and rows. Tags are read by `readers`, as in a
// rebuild. All of it is one transaction: a refresh cut short (also by
// kill -9) leaves the catalogue as it was.
//
// A folder that cannot be listed is not seen, which does not make its files
// gone: they stay as they were catalogued.
//
// Switching a catalogue read with ID3 alone to every format, a refresh also
// hands the readers each file that did not change, as kUnchangedFileMark
// followed by its path; a reader answers kReadAsBefore for one whose tags
// read as they did, which is then left as it is, and its tags otherwise.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/changed_file.h"
#include "catalogue/sqlite.h"
#include "platform/worker_pool.h"

namespace kestro {

struct RefreshFailure {
  std::string what;    // "cannot write to", "cannot refresh"
  std::string reason;  // SQLite's text, or why no tags can be read
};

inline constexpr char kUnchangedFileMark = '?';  // no Windows path begins with it
inline const std::string kReadAsBefore;          // encodeFileTags never gives ""

// Which files a refresh reads.
enum class RefreshReading {
  kChangedFiles,
  // Also the unchanged files, which may read differently with every format;
  // the catalogue then records that it holds every format's tags.
  kSwitchingToAllFormats,
  // Every file read again with the tag reading asked for now; the
  // catalogue then records that reading.
  kSwitchingTags,
};

// The part of the music folder a refresh looks at, where not all of it:
// whole folders with everything below them, and single files. A folder or
// file that is not there any more is gone, with what it held.
struct RefreshScope {
  std::vector<std::string> folders;  // Windows paths ending with a backslash
  std::vector<std::pair<std::string, std::string>> files;  // (folder, name)
};

// Refreshes the current catalogue open on `connection` from `musicFolder`
// (a Windows path ending with a backslash), or only from the part of it
// `scope` names. `readers` answer each request (a file's Windows path)
// with its tags as encodeFileTags gives them. `changed`, when given,
// receives the files whose rows changed, once the refresh is committed.
std::optional<RefreshFailure> refreshCatalogue(Connection& connection, WorkerPool& readers,
                                               const std::string& musicFolder,
                                               RefreshReading reading = RefreshReading::kChangedFiles,
                                               const RefreshScope* scope = nullptr,
                                               std::vector<ChangedFile>* changed = nullptr);

}  // namespace kestro
