// A connection to the catalogue for one reader at a time. While the volume
// is mounted the catalogue is only read, and a listing steps through up to a
// million rows: on a connection of its own, opened without SQLite's
// connection mutex, it takes no lock per call, and listings on different
// threads no longer wait for each other. Such connections are kept for the
// next reader once released.
//
// Before the catalogue is opened for reading (and when a connection of its
// own cannot be opened) a reader uses the shared catalogue connection.
#pragma once

#include <memory>
#include <string>

#include "catalogue/sqlite.h"

namespace kestro {

class CatalogueReader {
 public:
  CatalogueReader();
  ~CatalogueReader();
  CatalogueReader(const CatalogueReader&) = delete;
  CatalogueReader& operator=(const CatalogueReader&) = delete;

  const Connection& connection() const;

 private:
  std::unique_ptr<Connection> own_;
};

// From here on readers get connections of their own to `fileName`, each in
// one read transaction, as nothing writes the catalogue any more.
void openCatalogueReaders(const std::string& fileName);
// Closes the kept connections; readers after this use the shared one. Call
// when no reader is left.
void closeCatalogueReaders();

}  // namespace kestro
