// A connection to the catalogue for one reader at a time. While the volume
// is mounted the catalogue is only read, and a listing steps through up to a
// million rows: on a connection of its own, opened without SQLite's
// connection mutex, it takes no lock per call, and listings on different
// threads no longer wait for each other. Such connections are kept for the
// next reader once released, with the statements prepared on them: a
// look-up of one file (a path the kernel asks about) then prepares nothing.
//
// Before the catalogue is opened for reading (and when a connection of its
// own cannot be opened) a reader uses the shared catalogue connection.
//
// When the catalogue follows the music folder while mounted, a kept
// connection holds no transaction between readers: each reader reads in a
// transaction of its own, from construction to destruction, so that it sees
// the catalogue as one change left it, never half of the next.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/sqlite.h"

namespace kestro {

class CatalogueReader {
 public:
  CatalogueReader();
  ~CatalogueReader();
  CatalogueReader(const CatalogueReader&) = delete;
  CatalogueReader& operator=(const CatalogueReader&) = delete;

  const Connection& connection() const;
  // `sql` prepared on connection(), for this reader alone until it is
  // destroyed, which resets it and unbinds its parameters; isPrepared()
  // tells whether preparing worked. A kept connection keeps it for the next
  // reader. Each distinct `sql` at most once per reader.
  Statement& statement(const std::string& sql);
  // The names of the catalogue's tag tables ("tag_title", ...), read once
  // per kept connection.
  const std::vector<std::string>& tagTables();

  struct Kept;

 private:
  std::unique_ptr<Kept> own_;
  bool changesWhileRead_ = false;
  std::vector<Statement*> used_;
  // Prepared on the shared connection, which keeps nothing.
  std::deque<Statement> unkept_;
  std::vector<std::string> sharedTagTables_;
};

// The names of the catalogue's tag tables, read on `connection`.
std::vector<std::string> tagTables(const Connection& connection);

// From here on readers get connections of their own to `fileName`, each in
// one read transaction, as nothing writes the catalogue any more; or, when
// `changesWhileRead`, one transaction per reader.
void openCatalogueReaders(const std::string& fileName, bool changesWhileRead = false);
// Closes the kept connections; readers after this use the shared one. Call
// when no reader is left.
void closeCatalogueReaders();

}  // namespace kestro
