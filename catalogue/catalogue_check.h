// What a file found at the catalogue's place holds, told before anything is
// deleted: a rebuild replaces only a catalogue of ours, and a current one
// must be whole to be served.
#pragma once

#include <string>
#include <vector>

#include "catalogue/sqlite.h"

namespace kestro {

enum class CatalogueState {
  kCurrent,
  // No table at all (an empty file is an empty database), or a catalogue
  // without version or files: nothing to keep.
  kEmpty,
  // A catalogue of ours, of another schema version.
  kOtherVersion,
  // A catalogue of the current version that lacks a table it needs.
  kDamaged,
  // Not a catalogue of ours: someone else's database, or not a database.
  kForeign,
  // An SQLite database whose tables cannot be read, as a catalogue cut
  // short (a full disk, a copy that stopped) is: damaged, whoever's it is.
  kUnreadable,
  // Another process holds it locked; what it holds cannot be told.
  kLocked,
};

struct CatalogueCheck {
  CatalogueState state;
  // For kOtherVersion, kDamaged, kForeign and kUnreadable: what was found,
  // for a person.
  std::string detail;
};

// Looks at the catalogue open on `connection`: its tables and its version.
// `tagNames` are the tags a rebuild may record, each in a table "tag_<name>"
// made only once a file has that tag.
CatalogueCheck checkCatalogue(const Connection& connection, int currentVersion,
                              const std::vector<std::string>& tagNames);

}  // namespace kestro
