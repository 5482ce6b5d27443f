#include "views/tag_value_paths.h"

#include <cstddef>

namespace kestro {
namespace {

// A character of U+F000 to U+F0FF is EF 80 80 to EF 83 BF in UTF-8.
constexpr unsigned char kPrivateLead = 0xEF;

// The character below U+F100 whose three bytes start at `at`, less
// U+F000, or nothing (-1) when there is none.
int privateUseOffsetAt(const std::string& text, std::size_t at) {
  if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != kPrivateLead) return -1;
  const unsigned char second = static_cast<unsigned char>(text[at + 1]);
  const unsigned char third = static_cast<unsigned char>(text[at + 2]);
  if (second < 0x80 || second > 0x83 || third < 0x80 || third > 0xBF) return -1;
  return static_cast<int>(((second & 0x3Fu) << 6) | (third & 0x3Fu));
}

// Whether valueFromPath() takes the character U+F000 + `offset` back: the
// stand-ins of the separators, and of single bytes.
bool isTakenBack(int offset) {
  return offset == '/' || offset == '\\' || offset >= 0x80;
}

void appendStandIn(std::string& text, unsigned char byte) {
  const unsigned value = 0xF000u + byte;
  text += static_cast<char>(0xE0 | (value >> 12));
  text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
  text += static_cast<char>(0x80 | (value & 0x3F));
}

}  // namespace

std::string valueInPath(const std::string& value) {
  std::string form;
  form.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    const unsigned char byte = static_cast<unsigned char>(value[at]);
    if (byte == '/' || byte == '\\') {
      appendStandIn(form, byte);
      ++at;
    } else if (isTakenBack(privateUseOffsetAt(value, at))) {
      // Its bytes each stand for themselves, so that it leads back to
      // itself and not to what it stands for.
      for (std::size_t end = at + 3; at < end; ++at) {
        appendStandIn(form, static_cast<unsigned char>(value[at]));
      }
    } else {
      form += value[at++];
    }
  }
  return form;
}

std::string valueFromPath(const std::string& text) {
  std::string value;
  value.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const int offset = privateUseOffsetAt(text, at);
    if (isTakenBack(offset)) {
      value += static_cast<char>(offset);
      at += 3;
    } else {
      value += text[at++];
    }
  }
  return value;
}

}  // namespace kestro
