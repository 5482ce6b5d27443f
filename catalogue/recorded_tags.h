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

// How this process reads tags into the catalogue, by default the four tags
// from ID3 alone. Set before any catalogue is built or refreshed.
void setTagReading(const TagReading& reading);
const TagReading& tagReading();

// The tags a catalogue records, each in a table "tag_<name>" of its own:
// those of tagReading().
const std::vector<std::string>& recordedTagNames();

// What readers of tags are handed for the file at `path` (a Windows path,
// or one marked as unchanged): the path, and with a widened reading that
// reading before it, as a reader on Windows knows nothing else of it.
std::string tagReadingRequest(const std::string& path);

struct ReadingRequest {
  TagReading reading;
  std::string path;
};
// A request made with a widened reading, taken apart; nothing for bytes
// tagReadingRequest did not make.
std::optional<ReadingRequest> takeTagReadingRequest(const std::string& request);

// The SQL name of tag `tagName`'s table, or of `suffix` after it: quoted
// where the name needs it ("-").
std::string tagTableSqlName(const std::string& tagName, const char* suffix = "");

struct RecordedTags {
  // (tag name, text) in the order the tag list names them; a name points
  // into tagReading(), or is a literal.
  std::vector<std::pair<const char*, std::string>> values;
  // The files row's tag list, "(null),title,artist" ("(null)" stands for
  // the empty list it grew from), or nothing (NULL) when no tag is recorded.
  std::optional<std::string> tagList;
};

// What the rows record of `tags`, read by tagReading().
RecordedTags recordedTagsOf(const FileTags& tags);

// What a reader answered for the file at `path` (folder and name): its tags,
// or none when the reader died or ran out of time, which is said in a line.
RecordedTags recordedTagsOfAnswer(const WorkerPool::Answer& answer, const std::string& path);

// The statements that make a tag's table and its two indexes, which the
// volume's look-ups of values, and of whether a file has the tag, need.
std::string createTagTableSql(const std::string& tagName);
std::string createTagIndexesSql(const std::string& tagName);

}  // namespace kestro
