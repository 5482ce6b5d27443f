/*
 * Turns the tags read from a file into what its rows record, and packs the way of reading into the
 * requests handed to readers. One process-wide reading steers both: by default four fixed tags and
 * bare paths, when widened the asked tags and paths with the reading in front. References to that
 * reading, and name pointers taken from it, are handed out without a copy, so replacing it while
 * they are in use can leave them dangling.
 */
#include "catalogue/recorded_tags.h"

#include "platform/console.h"
#include "tags/genre_names.h"
#include "text/text.h"

namespace kestro {

namespace {

TagReading& currentReading() {
  // Built at the first call, so it is ready even for code that runs during static initialisation.
  static TagReading reading;
  return reading;
}

// Values and names are paired by position, up to the end of the shorter list. A tag without values
// is left out, and one with several is listed once but recorded once per value: artist with A and
// B gives the list "(null),artist" and two values.
RecordedTags recordedAskedTags(const FileTags& tags) {
  RecordedTags recorded;
  const std::vector<std::string>& names = tagReading().tagNames();
  std::string tagList;
  for (std::size_t i = 0; i < names.size() && i < tags.asked.size(); ++i) {
    if (tags.asked[i].empty()) continue;
    tagList += "," + names[i];
    for (const std::string& value : tags.asked[i]) recorded.values.emplace_back(names[i].c_str(), value);
  }
  if (!tagList.empty()) recorded.tagList = "(null)" + tagList;
  return recorded;
}

}  // namespace

void setTagReading(const TagReading& reading) { currentReading() = reading; }

const TagReading& tagReading() { return currentReading(); }

const std::vector<std::string>& recordedTagNames() { return tagReading().tagNames(); }

// The reading's length, ":", the reading, the path.
std::string tagReadingRequest(const std::string& path) {
  if (!tagReading().widened()) return path;
  const std::string reading = encodeTagReading(tagReading());
  // The length in front lets the reading hold any bytes, colons included: a reading of 12 bytes
  // gives "12:", those 12 bytes, then the path.
  return std::to_string(reading.size()) + ":" + reading + path;
}

std::optional<ReadingRequest> takeTagReadingRequest(const std::string& request) {
  const std::size_t colon = request.find(':');
  // At most six digits are taken, so the sum below cannot overflow. A bare path such as
  // c:\test\a.mp3 gets past this line, its colon being at 1, and is turned away at the digit
  // check.
  if (colon == std::string::npos || colon == 0 || colon > 6) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (request[i] < '0' || request[i] > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(request[i] - '0');
  }
  // The colon was found inside the request, so the subtraction cannot wrap below zero.
  if (length > request.size() - colon - 1) return std::nullopt;
  std::optional<TagReading> reading = decodeTagReading(std::string_view(request).substr(colon + 1, length));
  if (!reading) return std::nullopt;
  return ReadingRequest{std::move(*reading), request.substr(colon + 1 + length)};
}

std::string tagTableSqlName(const std::string& tagName, const char* suffix) {
  const std::string name = "tag_" + tagName + suffix;
  if (name.find('-') == std::string::npos) return name;
  return "\"" + name + "\"";
}

RecordedTags recordedTagsOf(const FileTags& tags) {
  if (tagReading().widened()) return recordedAskedTags(tags);
  RecordedTags recorded;
  const std::pair<const char*, const std::optional<std::string>*> found[] = {
      {"title", &tags.title},
      {"album", &tags.album},
      {"artist", &tags.artist},
  };
  std::string tagList;
  for (const auto& [tagName, value] : found) {
    if (!value->has_value()) continue;
    tagList += std::string(",") + tagName;
    recorded.values.emplace_back(tagName, **value);
  }
  // A genre without a name gives null and is then neither listed nor recorded.
  if (const char* genre = genreName(tags.genre)) {
    tagList += ",genre";
    recorded.values.emplace_back("genre", genre);
  }
  if (!tagList.empty()) recorded.tagList = "(null)" + tagList;
  return recorded;
}

std::string createTagTableSql(const std::string& tagName) {
  return "CREATE TABLE " + tagTableSqlName(tagName) + " (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT);";
}

std::string createTagIndexesSql(const std::string& tagName) {
  const std::string table = tagTableSqlName(tagName);
  return "CREATE INDEX " + tagTableSqlName(tagName, "_by_value") + " ON " + table + " (value, fileId);" +
         "CREATE INDEX " + tagTableSqlName(tagName, "_by_file") + " ON " + table + " (fileId);";
}

RecordedTags recordedTagsOfAnswer(const WorkerPool::Answer& answer, const std::string& path) {
  FileTags tags;
  // A failed answer is not an error to the caller: `tags` keeps its defaults and goes through
  // recordedTagsOf like the others.
  if (answer.ok) {
    tags = decodeFileTags(answer.data);
  } else {
    writeStandardError("kestro: no tags read from " + path + ": " + answer.failure + "\n");
  }
  return recordedTagsOf(tags);
}

}  // namespace kestro
