// Gives a volume path its meaning. The path is split into segments at
// backslashes; each segment is a tag name ("artist": the file has that tag)
// or a name, "=" and a value ("artist=Foo": the file has that tag with exactly
// that text; a value may itself hold "="). The query yields, one at a time,
// the names of the catalogued files that meet every segment (all files for
// the root), in ascending key order, and afterwards the names of the further
// tags those files carry, in byte order, without the names the path uses.
//
// Calling order: construct; nextFile() until empty; firstDirectory() and
// nextDirectory() until empty. One thread uses a query from construction to
// destruction; queries on different threads share the catalogue connection.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "catalogue/sqlite.h"

namespace kestro {

class TagPathQuery {
 public:
  explicit TagPathQuery(std::string path);

  std::string nextFile();
  std::string firstDirectory();
  std::string nextDirectory();
  void collectTags(const std::string& tagList);

 private:
  // Ordered by unsigned byte comparison, as std::string compares.
  using NameSet = std::map<std::string, std::string>;

  NameSet pathTags_;
  NameSet seenTags_;
  NameSet::const_iterator cursor_;
  Statement fileQuery_;
  std::string lastTagList_;
};

}  // namespace kestro
