// The values a tag takes in the catalogue, for a person who wants to know
// what there is to ask for ("kestro --values artist") without knowing it:
// a value on the volume must be typed exactly.
#pragma once

#include <string>
#include <vector>

#include "catalogue/sqlite.h"

namespace kestro {

struct TagValue {
  std::string value;
  long long files = 0;  // how many catalogued files carry it
  bool operator==(const TagValue& other) const {
    return value == other.value && files == other.files;
  }
};

struct TagValues {
  // Empty when all is well; else why there is no answer, for a person.
  std::string problem;
  std::vector<TagValue> values;  // in byte order
};

// Every value of tag `tagName` (in any letter case, as on the volume) in the
// catalogue file `catalogueFile`, which is only read: a missing or stale
// catalogue is said so, not built.
TagValues tagValuesOf(const std::string& catalogueFile, const std::string& tagName);

}  // namespace kestro
