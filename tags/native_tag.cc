/*
 * Turns raw tag bytes into UTF-8 text and integers for the format readers, and holds, per thread,
 * what the current read wants beyond the usual fields. The text decoders cut a value at its first
 * zero character before converting it. A WidenedNativeReading object publishes itself through a
 * thread-local pointer, which ownFieldWanted and everyValuePartWanted consult.
 */
#include "tags/native_tag.h"

#include "tags/id3_text.h"
#include "text/text.h"

namespace kestro {
namespace {

std::string beforeZero(const std::string& bytes, std::size_t unit) {
  // Steps by whole characters, so with unit 2 the bytes 41 00 00 42 hold no terminator: the two
  // zeros belong to different characters.
  for (std::size_t at = 0; at + unit <= bytes.size(); at += unit) {
    if (bytes.compare(at, unit, std::string(unit, '\0')) == 0) return bytes.substr(0, at);
  }
  return bytes;
}

bool isUtf8(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. Zero marks a
    // byte that cannot start a character.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    // Overlong two-byte forms and leads past U+10FFFF never decode.
    if (length == 0 || lead == 0xC0 || lead == 0xC1 || lead > 0xF4 || at + length > bytes.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

thread_local const WidenedNativeReading* widenedReading = nullptr;

}  // namespace

WidenedNativeReading::WidenedNativeReading(const std::vector<std::string>& upperKeys,
                                           bool everyPart)
    : before_(widenedReading), upperKeys_(upperKeys), everyPart_(everyPart) {
  // Readings nest: the destructor puts back the one before, so they must end in reverse order and
  // on the thread that made them.
  widenedReading = this;
}

WidenedNativeReading::~WidenedNativeReading() {
  widenedReading = before_;
}

bool ownFieldWanted(const std::string& upperKey) {
  if (widenedReading == nullptr) return false;
  // The comparison is exact, so the caller passes a key already in upper case.
  for (const std::string& key : widenedReading->upperKeys_) {
    if (key == upperKey) return true;
  }
  return false;
}

bool everyValuePartWanted() {
  return widenedReading != nullptr && widenedReading->everyPart_;
}

std::string upperKey(const std::string& key) {
  std::string upper = key;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string utf8Value(const std::string& bytes) { return toNarrow(toWide(beforeZero(bytes, 1))); }

std::string utf16Value(const std::string& bytes, bool bigEndian) {
  return utf16ToUtf8(beforeZero(bytes, 2), bigEndian, false);
}

std::string utf8OrLatin1Value(const std::string& bytes) {
  const std::string text = beforeZero(bytes, 1);
  if (isUtf8(text)) return utf8Value(text);
  std::u16string wide;
  // Latin-1 bytes equal their code points. Without the unsigned cast, 0xE9 could sign-extend to
  // 0xFFE9.
  for (const char byte : text) wide.push_back(static_cast<unsigned char>(byte));
  return toNarrow(wide);
}

std::uint64_t littleEndianAt(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  // Bounds are the caller's to check. Bytes 10 01 with width 2 give 0x0110, or 272.
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint64_t bigEndianAt(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace kestro
