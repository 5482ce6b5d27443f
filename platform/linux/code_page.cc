/*
 * Converts text between UTF-8 and UTF-16 behind two calls shaped like the Windows ones; kCpAcp,
 * the one code page accepted, is treated as UTF-8. Both calls check their arguments, copy the
 * leading ASCII a word at a time, then go on character by character through decodeUtf8 or
 * encodeUtf8. A capacity of 0 only measures: nothing is written and the size needed is returned. A
 * result of 0 means refused arguments, too little room or an empty input. Malformed input does not
 * fail a call but is replaced.
 */
#include "platform/code_page.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestro {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `in[i]`, advancing i. Follows the "maximal
// subpart" practice so that a truncated sequence costs one U+FFFD, not one
// per byte.
char32_t decodeUtf8(const unsigned char* in, int length, int& i) {
  // Consumed before it is judged, so every call advances by at least one byte and the caller's
  // loop ends on any input.
  const unsigned char lead = in[i++];
  if (lead < 0x80) return lead;
  int trailing;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only spell ASCII in two bytes; C2 80, for U+0080, is
  // the first valid pair.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    value = lead & 0x0F;
    // Excludes overlong forms: E0 A0 80 is U+0800, the first value that needs three bytes.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates are not characters
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < trailing; ++k) {
    // The offending byte is not consumed, so it is decoded afresh: E2 82 41 gives U+FFFD and then
    // "A".
    if (i >= length || in[i] < low || in[i] > high) return kReplacement;
    value = (value << 6) | (in[i++] & 0x3F);
    // The narrowed range holds for the first trailing byte only.
    low = 0x80;
    high = 0xBF;
  }
  return value;
}

// `out` needs room for four bytes. Surrogates are not checked here, so the caller must sort them
// out first. U+00E9 becomes C3 A9.
int encodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// A word of Unit with every unit's bits from 0x80 up set: a word without
// them holds ASCII only.
template <typename Unit>
constexpr std::uint64_t kNonAsciiBits =
    sizeof(Unit) == 1 ? 0x8080808080808080u : 0xFF80FF80FF80FF80u;

// How many units `in` starts with that are ASCII, looked at a word at a
// time: most names are ASCII, and a listing converts each twice.
template <typename Unit>
int asciiPrefix(const Unit* in, int length) {
  constexpr int kPerWord = static_cast<int>(sizeof(std::uint64_t) / sizeof(Unit));
  int i = 0;
  for (; i + kPerWord <= length; i += kPerWord) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, since `in` may not be aligned for a 64-bit
    // read.
    std::memcpy(&word, in + i, sizeof word);
    // The word holds a non-ASCII unit somewhere; the loop below finds where.
    if ((word & kNonAsciiBits<Unit>) != 0) break;
  }
  while (i < length && in[i] < 0x80) ++i;
  return i;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

int MultiByteToWideChar(unsigned codePage, std::uint32_t, const char* multiByte,
                        int multiByteLength, char16_t* wide, int wideCapacity) {
  if (codePage != kCpAcp || multiByte == nullptr || multiByteLength < -1 || wideCapacity < 0) {
    return 0;
  }
  // With -1 the terminator counts as input, so it is converted and included in the result; with an
  // explicit length none is added.
  const int length =
      multiByteLength == -1 ? static_cast<int>(std::strlen(multiByte)) + 1 : multiByteLength;
  const auto* in = reinterpret_cast<const unsigned char*>(multiByte);
  int count = 0;
  auto put = [&](char16_t unit) {
    if (wideCapacity != 0) {
      if (count >= wideCapacity) return false;
      wide[count] = unit;
    }
    ++count;
    return true;
  };
  int i = 0;
  if (wideCapacity != 0) {
    // Bounded by the smaller of input and room, so the copy cannot overrun. Each ASCII byte makes
    // one unit, which lets `i` serve as the count too.
    i = asciiPrefix(in, length < wideCapacity ? length : wideCapacity);
    for (int k = 0; k < i; ++k) wide[k] = in[k];
    count = i;
  }
  while (i < length) {
    // With the buffer full, ASCII falls through to `put`, which refuses it and makes the call
    // return 0.
    if (in[i] < 0x80 && wideCapacity != 0 && count < wideCapacity) {
      wide[count++] = in[i++];
      continue;
    }
    const char32_t c = decodeUtf8(in, length, i);
    if (c >= 0x10000) {
      // U+1F3B5 leaves v = 0xF3B5, whose upper bits give D83C and lower ten DFB5.
      const char32_t v = c - 0x10000;
      if (!put(static_cast<char16_t>(0xD800 + (v >> 10))) ||
          !put(static_cast<char16_t>(0xDC00 + (v & 0x3FF)))) {
        return 0;
      }
    } else if (!put(static_cast<char16_t>(c))) {
      return 0;
    }
  }
  return count;
}

int WideCharToMultiByte(unsigned codePage, std::uint32_t, const char16_t* wide, int wideLength,
                        char* multiByte, int multiByteCapacity, const char* defaultChar,
                        bool* usedDefaultChar) {
  if (codePage != kCpAcp || wide == nullptr || wideLength < -1 || multiByteCapacity < 0) return 0;
  int length = wideLength;
  if (length == -1) {
    length = 0;
    while (wide[length] != 0) ++length;
    ++length;
  }
  const std::string_view fallback = defaultChar != nullptr ? defaultChar : "?";
  if (usedDefaultChar != nullptr) *usedDefaultChar = false;
  int count = 0;
  int start = 0;
  if (multiByteCapacity != 0) {
    start = asciiPrefix(wide, length < multiByteCapacity ? length : multiByteCapacity);
    for (int k = 0; k < start; ++k) multiByte[k] = static_cast<char>(wide[k]);
    count = start;
  }
  auto put = [&](const char* bytes, int n) {
    if (multiByteCapacity != 0) {
      // A character is written whole or not at all, so a full buffer never ends in part of a
      // sequence.
      if (count + n > multiByteCapacity) return false;
      std::memcpy(multiByte + count, bytes, static_cast<std::size_t>(n));
    }
    count += n;
    return true;
  };
  for (int i = start; i < length; ++i) {
    const char16_t unit = wide[i];
    if (unit < 0x80 && multiByteCapacity != 0 && count < multiByteCapacity) {
      multiByte[count++] = static_cast<char>(unit);
      continue;
    }
    char bytes[4];
    int n;
    // The bounds test comes first, so a high surrogate at the very end counts as unpaired instead
    // of reading past the input.
    if (isHighSurrogate(unit) && i + 1 < length && isLowSurrogate(wide[i + 1])) {
      const char32_t c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(wide[i + 1]) - 0xDC00);
      ++i;
      n = encodeUtf8(c, bytes);
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      // Set while measuring too, not only when bytes are written.
      if (usedDefaultChar != nullptr) *usedDefaultChar = true;
      if (!put(fallback.data(), static_cast<int>(fallback.size()))) return 0;
      continue;
    } else {
      n = encodeUtf8(unit, bytes);
    }
    if (!put(bytes, n)) return 0;
  }
  return count;
}

}  // namespace kestro
