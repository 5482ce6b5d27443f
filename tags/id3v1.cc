#include "tags/id3v1.h"

#include <taglib/id3v1tag.h>

namespace kestro {
namespace {

// TagLib's own reading of an ID3v1 tag's 128 bytes. A file of TagLib's
// around them would first look for every other kind of tag in them.
class Id3v1Bytes : public TagLib::ID3v1::Tag {
 public:
  explicit Id3v1Bytes(const std::string& bytes) {
    parse(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
  }
};

std::optional<std::string> nonBlank(const TagLib::String& text) {
  if (text.stripWhiteSpace().isEmpty()) return std::nullopt;
  return text.to8Bit(true);
}

constexpr std::size_t kYearAt = 93, kYearLength = 4;

}  // namespace

std::optional<Id3v1Fields> readId3v1(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  const Id3v1Bytes tag(bytes);
  Id3v1Fields fields{nonBlank(tag.title()), nonBlank(tag.album()), nonBlank(tag.artist()), std::nullopt,
                     static_cast<int>(tag.genreNumber())};
  // TagLib turns the year into a number, which hides "0000" and the like.
  if (bytes.size() >= kYearAt + kYearLength) fields.year = bytes.substr(kYearAt, kYearLength);
  return fields;
}

}  // namespace kestro
