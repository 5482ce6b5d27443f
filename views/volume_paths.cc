#include "views/volume_paths.h"

#include "views/string_tokenizer.h"
#include "views/tag_path_query.h"

namespace kestro {

bool hasUnlistedDotSegment(const std::string& path) {
  // Cheap for the common path: only a segment that begins with "." costs a
  // query, and that query is narrowed to files of its name.
  StringTokenizer segments(path, 0);
  std::string folder;
  for (std::string segment = segments.nextToken("\\"); !segment.empty();
       segment = segments.nextToken("\\")) {
    if (segment.front() == '.' && TagPathQuery(folder, segment).nextFile().empty()) return true;
    folder += "\\" + segment;
  }
  return false;
}

bool isTagFolderPath(const std::string& path) {
  StringTokenizer segments(path, 0);
  for (std::string segment = segments.nextToken("\\"); !segment.empty();
       segment = segments.nextToken("\\")) {
    if (!isTagSegment(segment)) return false;
  }
  return true;
}

}  // namespace kestro
