// What a file's rows record of its tags, and the tables that hold them:
// shared by a rebuild and a refresh, so that a refreshed file's rows are
// the ones a rebuild would write.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/worker_pool.h"
#include "tags/tag_reader.h"

namespace kestro {

// The tags a catalogue records, each in a table "tag_<name>" of its own.
extern const std::vector<std::string> kRecordedTagNames;

struct RecordedTags {
  // (tag name, text) in the order the tag list names them.
  std::vector<std::pair<const char*, std::string>> values;
  // The files row's tag list, "(null),title,artist" ("(null)" stands for
  // the empty list it grew from), or nothing (NULL) when no tag is recorded.
  std::optional<std::string> tagList;
};

RecordedTags recordedTagsOf(const FileTags& tags);

// What a reader answered for the file at `path` (folder and name): its tags,
// or none when the reader died or ran out of time, which is said in a line.
RecordedTags recordedTagsOfAnswer(const WorkerPool::Answer& answer, const std::string& path);

// The statements that make a tag's table and its two indexes, which the
// volume's look-ups of values, and of whether a file has the tag, need.
std::string createTagTableSql(const std::string& tagName);
std::string createTagIndexesSql(const std::string& tagName);

}  // namespace kestro
