#include "catalogue/tag_reader.h"

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>

#include <exception>

#include "catalogue/genre_names.h"
#include "platform/read_only_file.h"

namespace kestro {
namespace {

using FrameMap = TagLib::ID3v2::FrameListMap;

std::optional<std::string> frameText(const FrameMap& frames, const char* id) {
  const auto found = frames.find(id);
  if (found == frames.end() || found->second.isEmpty()) return std::nullopt;
  return found->second.front()->toString().to8Bit(true);
}

std::optional<std::string> nonBlank(const TagLib::String& text) {
  if (text.stripWhiteSpace().isEmpty()) return std::nullopt;
  return text.to8Bit(true);
}

std::optional<int> genreNumberOfEntry(const std::string& entry) {
  std::string digits = entry;
  while (!digits.empty() && digits.back() == ' ') digits.pop_back();
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
    // Anything longer than three digits is past every genre; keep it so.
    return digits.size() > 3 ? kNoGenre + 1 : std::stoi(digits);
  }
  return genreNumberOfName(entry);
}

// The first TCON entry that is a number ("17"; TagLib has already turned the
// v2.3 form "(17)" into it) or a genre name.
std::optional<int> genreOfFrames(const FrameMap& frames) {
  const auto found = frames.find("TCON");
  if (found == frames.end()) return std::nullopt;
  for (const auto* frame : found->second) {
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
    if (text == nullptr) continue;
    for (const auto& entry : text->fieldList()) {
      if (auto number = genreNumberOfEntry(entry.to8Bit(true))) return number;
    }
  }
  return std::nullopt;
}

FileTags mergeTags(const TagLib::ID3v2::Tag* v2, const TagLib::ID3v1::Tag* v1) {
  static const FrameMap kNoFrames;
  const FrameMap& frames = v2 != nullptr ? v2->frameListMap() : kNoFrames;
  FileTags tags;
  tags.title = frameText(frames, "TIT2");
  if (!tags.title && v1 != nullptr) tags.title = nonBlank(v1->title());
  tags.album = frameText(frames, "TALB");
  if (!tags.album && v1 != nullptr) tags.album = nonBlank(v1->album());
  tags.artist = frameText(frames, "TPE1");
  if (!tags.artist && v1 != nullptr) tags.artist = nonBlank(v1->artist());
  for (const char* id : {"TPE2", "TPE3", "TCOM"}) {
    if (!tags.artist) tags.artist = frameText(frames, id);
  }
  if (auto genre = genreOfFrames(frames)) {
    tags.genre = *genre;
  } else if (v1 != nullptr) {
    tags.genre = static_cast<int>(v1->genreNumber());
  }
  return tags;
}

}  // namespace

FileTags readFileTags(const std::string& windowsPath, std::string* problem) {
  try {
    ReadOnlyFile file(windowsPath);
    if (!file.isOpen()) {
      if (problem != nullptr) *problem = file.error();
      return {};
    }
    // The stream takes over the descriptor and closes it.
    TagLib::FileStream stream(file.release(), true);
    TagLib::MPEG::File mpeg(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!mpeg.isValid()) return {};
    return mergeTags(mpeg.ID3v2Tag(false), mpeg.ID3v1Tag(false));
  } catch (const std::exception& error) {
    if (problem != nullptr) *problem = error.what();
  } catch (...) {
    if (problem != nullptr) *problem = "unknown failure while reading tags";
  }
  return {};
}

}  // namespace kestro
