// text/: formats narrow text and converts it to and from UTF-16.
//
// Formatting into narrow strings and conversion between narrow text (the
// ANSI code page: UTF-8 here) and UTF-16. Narrow text is what the catalogue
// and the tag views work in; UTF-16 is what the file-system boundary speaks.
// Thread-safe: no state.
#pragma once

#include <cstdarg>
#include <string>

namespace kestro {

// printf-style formatting; a null format yields an empty string.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list arguments);

// `label` padded to `column`, then `text` wrapped at spaces into lines of at
// most `width` columns, each after the first indented to `column`; a label
// too long for its column is followed by one space. Ends with a line end.
std::string labelledLines(const std::string& label, const char* text, std::size_t column,
                          std::size_t width = 80);

// `length` counts input units, or is -1 for text up to a terminating zero,
// which is then not converted. Invalid input converts as the code-page
// converters say (U+FFFD when widening, "?" for a lone surrogate when
// narrowing); a failed conversion yields an empty string.
std::u16string toWide(const char* text, int length);
std::string toNarrow(const char16_t* text, int length);

inline std::u16string toWide(const std::string& text) {
  return toWide(text.data(), static_cast<int>(text.size()));
}
inline std::string toNarrow(const std::u16string& text) {
  return toNarrow(text.data(), static_cast<int>(text.size()));
}

}  // namespace kestro
