// views/: turns a volume path into a catalogue query, and names what it lists.
//
// Gives a volume path its meaning. The path is split into segments at
// backslashes; each segment is a tag name ("artist": the file has that tag)
// or a name, "=" and a value ("artist=Foo": the file has that tag with exactly
// that text; a value may itself hold "=", and holds "/" and "\" in the form
// of views/tag_value_paths.h). The query yields, one at a time,
// the names of the catalogued files that meet every segment (all files for
// the root), in ascending key order, and afterwards the names of the further
// tags those files carry, in byte order, without the names the path uses.
//
// Calling order: construct; nextFile() until empty; firstDirectory() and
// nextDirectory() until empty. One thread uses a query from construction to
// destruction; queries on different threads read the catalogue each on a
// connection of its own once it is only read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_reader.h"
#include "catalogue/sqlite.h"

namespace kestro {

// One catalogued file as a listing finds it.
struct CataloguedFile {
  long long key = 0;
  std::string name;
  std::string folder;  // a Windows path ending in a backslash
};

class TagPathQuery {
 public:
  explicit TagPathQuery(std::string path);
  // The same query narrowed to file `onlyFile`: it yields that file when the
  // listing of `path` holds it, else nothing.
  TagPathQuery(std::string path, long long onlyFile);
  // The same query narrowed to the files catalogued as `onlyName`: it yields
  // those of them that the listing of `path` holds.
  TagPathQuery(std::string path, const std::string& onlyName);

  std::string nextFile();
  // As nextFile(), without a copy: valid until the next call; nothing at the
  // end.
  std::optional<std::string_view> nextFileView();
  // The folder of the file nextFileView() gave last, as the catalogue keeps
  // it (with its last backslash); valid as long as that name.
  std::string_view fileFolderView() const;
  // As nextFile(), with the file's key and folder; nothing at the end.
  std::optional<CataloguedFile> nextCataloguedFile();
  std::string firstDirectory();
  std::string nextDirectory();
  void collectTags(const std::string& tagList);

 private:
  TagPathQuery(std::string path, long long onlyFile, const std::string* onlyName);
  // Whether the catalogue holds every value of a tag, several rows of one
  // tag for a file.
  bool holdsEveryValue();
  std::optional<std::string_view> stepToNextFile();

  // Ordered by unsigned byte comparison, as std::string compares.
  using NameSet = std::map<std::string, std::string>;

  NameSet pathTags_;
  NameSet seenTags_;
  NameSet::const_iterator cursor_;
  CatalogueReader reader_;
  Statement* fileQuery_ = nullptr;  // the reader's; none when nothing matches
  std::string lastTagList_;
};

// The names of the catalogue's tag tables ("tag_title", ...), read on the
// shared connection.
std::vector<std::string> tagTables();

// True when `segment` of a volume path names a catalogued tag, in any letter
// case, with or without "=" and a value.
bool isTagSegment(const std::string& segment);

}  // namespace kestro
