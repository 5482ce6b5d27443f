#include "tags/id3_text.h"

#include <algorithm>
#include <cstdint>

#include "text/text.h"

namespace kestro {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

enum Encoding { kLatin1 = 0, kUtf16 = 1, kUtf16BigEndian = 2, kUtf8 = 3 };

std::string latin1ToUtf8(const std::string& bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (const char byte : bytes) wide.push_back(static_cast<unsigned char>(byte));
  return toNarrow(wide);
}

// Guesses the byte order of UTF-16 that carries no mark: in text that is
// mostly Latin script, the zero halves stand first in big-endian.
bool looksBigEndian(const std::string& bytes) {
  std::size_t zerosFirst = 0, zerosSecond = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    zerosFirst += bytes[i] == '\0';
    zerosSecond += bytes[i + 1] == '\0';
  }
  return zerosFirst > zerosSecond;
}


std::string decode(const std::string& bytes, int encoding) {
  switch (encoding) {
    case kUtf16:
      return utf16ToUtf8(bytes, false, true);
    case kUtf16BigEndian:
      return utf16ToUtf8(bytes, true, true);
    case kUtf8:
      return toNarrow(toWide(bytes));
    default:
      // An encoding byte past 3 is a writer's error; the text is most likely
      // single-byte, and Latin-1 keeps every byte readable.
      return latin1ToUtf8(bytes);
  }
}

}  // namespace

std::string utf16ToUtf8(std::string bytes, bool bigEndian, bool markAllowed) {
  if (markAllowed && bytes.size() >= 2) {
    const auto first = static_cast<unsigned char>(bytes[0]);
    const auto second = static_cast<unsigned char>(bytes[1]);
    if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
      bigEndian = first == 0xFE;
      bytes.erase(0, 2);
    } else {
      bigEndian = looksBigEndian(bytes);
    }
  }
  std::u16string wide;
  wide.reserve(bytes.size() / 2 + 1);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto high = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
    const auto low = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
    wide.push_back(static_cast<char16_t>(high << 8 | low));
  }
  if (bytes.size() % 2 != 0) wide.push_back(kReplacement);
  // A lone surrogate has no UTF-8 form; it is as invalid as a stray byte.
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const bool high = wide[i] >= 0xD800 && wide[i] <= 0xDBFF;
    const bool low = wide[i] >= 0xDC00 && wide[i] <= 0xDFFF;
    if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      wide[i] = kReplacement;
    }
  }
  return toNarrow(wide);
}

std::vector<std::string> textFrameValues(const std::string& fields) {
  std::vector<std::string> values;
  if (fields.empty()) return values;
  const int encoding = static_cast<unsigned char>(fields[0]);
  const bool wide = encoding == kUtf16 || encoding == kUtf16BigEndian;
  const std::size_t unit = wide ? 2 : 1;
  // Trailing zero bytes (terminators, and the padding some writers add)
  // end the last value rather than start empty ones; the cut is rounded up
  // to whole characters so that a UTF-16 unit ending in zero stays whole.
  std::size_t end = fields.size();
  while (end > 1 && fields[end - 1] == '\0') --end;
  end = std::min(fields.size(), 1 + (end - 1 + unit - 1) / unit * unit);
  std::size_t start = 1;
  for (std::size_t at = start;; at += unit) {
    const bool last = at + unit > end;
    if (last || fields.compare(at, unit, std::string(unit, '\0')) == 0) {
      values.push_back(decode(fields.substr(start, (last ? end : at) - start), encoding));
      if (last) break;
      start = at + unit;
    }
  }
  return values;
}

}  // namespace kestro
