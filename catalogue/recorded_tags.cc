#include "catalogue/recorded_tags.h"

#include "platform/console.h"
#include "tags/genre_names.h"
#include "text/text.h"

namespace kestro {

const std::vector<std::string> kRecordedTagNames = {"title", "album", "artist", "genre"};

RecordedTags recordedTagsOf(const FileTags& tags) {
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
  if (const char* genre = genreName(tags.genre)) {
    tagList += ",genre";
    recorded.values.emplace_back("genre", genre);
  }
  if (!tagList.empty()) recorded.tagList = "(null)" + tagList;
  return recorded;
}

std::string createTagTableSql(const std::string& tagName) {
  return formatString("CREATE TABLE tag_%s (key INTEGER PRIMARY KEY, fileId INTEGER, value TEXT);",
                      tagName.c_str());
}

std::string createTagIndexesSql(const std::string& tagName) {
  const char* name = tagName.c_str();
  return formatString(
      "CREATE INDEX tag_%s_by_value ON tag_%s (value, fileId);"
      "CREATE INDEX tag_%s_by_file ON tag_%s (fileId);",
      name, name, name, name);
}

RecordedTags recordedTagsOfAnswer(const WorkerPool::Answer& answer, const std::string& path) {
  FileTags tags;
  if (answer.ok) {
    tags = decodeFileTags(answer.data);
  } else {
    writeStandardError("kestro: no tags read from " + path + ": " + answer.failure + "\n");
  }
  return recordedTagsOf(tags);
}

}  // namespace kestro
