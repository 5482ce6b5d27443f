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
#pragma once

#include <optional>
#include <string>

#include "catalogue/sqlite.h"
#include "platform/worker_pool.h"

namespace kestro {

struct RefreshFailure {
  std::string what;    // "cannot write to", "cannot refresh"
  std::string reason;  // SQLite's text, or why no tags can be read
};

// Refreshes the current catalogue open on `connection` from `musicFolder`
// (a Windows path ending with a backslash). `readers` answer each request
// (a file's Windows path) with its tags as encodeFileTags gives them.
std::optional<RefreshFailure> refreshCatalogue(Connection& connection, WorkerPool& readers,
                                               const std::string& musicFolder);

}  // namespace kestro
