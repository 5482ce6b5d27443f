/*
 * Converts between narrow text and UTF-16 in two passes: a first call without a buffer only
 * measures, and a second fills a string of exactly that size.
 */
#include "platform/code_page.h"
#include "text/text.h"

namespace kestro {

std::u16string toWide(const char* text, int length) {
  int count = MultiByteToWideChar(kCpAcp, 0, text, length, nullptr, 0);
  // With -1 the measured size includes the terminator: "ab" gives 3, kept as 2. A failure's 0
  // becomes -1, hence the test below for <= 0.
  if (length == -1) --count;
  if (count <= 0) return {};
  std::u16string result(static_cast<std::size_t>(count), u'\0');
  // With length -1 the converter also writes the terminator, which the
  // string's own terminator slot takes.
  MultiByteToWideChar(kCpAcp, 0, text, length, result.data(), count + (length == -1 ? 1 : 0));
  return result;
}

std::string toNarrow(const char16_t* text, int length) {
  int count = WideCharToMultiByte(kCpAcp, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (length == -1) --count;
  if (count <= 0) return {};
  std::string result(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(kCpAcp, 0, text, length, result.data(), count + (length == -1 ? 1 : 0),
                      nullptr, nullptr);
  return result;
}

}  // namespace kestro
