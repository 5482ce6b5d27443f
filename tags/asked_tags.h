// The tags a widened reading asks for (tags/tag_reading.h), taken from the
// tag a file is read by, ID3v2 or a container's own, with the ID3v1 tag
// filling in as it does for the four: each asked tag's values, the first
// alone unless every value is asked for, none repeated.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tags/id3v1.h"
#include "tags/native_tag.h"
#include "tags/tag_reading.h"

namespace kestro {

using AskedTags = std::vector<std::vector<std::string>>;  // by the reading's tag names

// `id3v2` is the whole ID3v2 tag (empty when there is none).
AskedTags askedTagsOfId3v2(const std::string& id3v2, const std::optional<Id3v1Fields>& v1,
                           const TagReading& reading);

AskedTags askedTagsOfNative(const NativeTag& tag, const std::optional<Id3v1Fields>& v1,
                            const TagReading& reading);

// The upper-case keys under which a container's tag holds the reading's
// tags of the user's own.
std::vector<std::string> ownTagKeys(const TagReading& reading);

// The year a date's text states: its first four characters, when they are
// digits.
std::optional<std::string> yearOfDate(const std::string& date);

}  // namespace kestro
