// The ID3v1 tag at a file's end: fixed-width, padded fields, which fill in
// what a file's other tag lacks.
#pragma once

#include <optional>
#include <string>

namespace kestro {

struct Id3v1Fields {
  std::optional<std::string> title, album, artist;
  std::optional<std::string> year;  // its four characters, as written
  int genre = 255;
};

// `bytes` are the file's last 128, when they start with "TAG"; else empty,
// which yields nothing. A blank field was never filled in.
std::optional<Id3v1Fields> readId3v1(const std::string& bytes);

}  // namespace kestro
