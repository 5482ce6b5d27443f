/*
 * Lays out a label and its text greedily, adding each word to the current line while it fits.
 */
#include <cstring>

#include "text/text.h"

namespace kestro {

std::string labelledLines(const std::string& label, const char* text, std::size_t column,
                          std::size_t width) {
  std::string out = label;
  out += out.size() + 1 < column ? std::string(column - out.size(), ' ') : " ";
  std::size_t lineStart = 0;
  bool lineHasWord = false;
  for (const char* word = text; *word != '\0';) {
    const char* end = std::strchr(word, ' ');
    if (end == nullptr) end = word + std::strlen(word);
    const std::size_t length = static_cast<std::size_t>(end - word);
    // The label or indent counts towards the width, as lineStart marks where the line begins. At
    // width 80, 75 columns used plus a space and 5 letters make 81, so the word wraps.
    if (lineHasWord && out.size() - lineStart + 1 + length > width) {
      out += "\n";
      lineStart = out.size();
      out += std::string(column, ' ');
    } else if (lineHasWord) {
      out += " ";
    }
    out.append(word, length);
    lineHasWord = true;
    word = *end == ' ' ? end + 1 : end;
  }
  return out + "\n";
}

}  // namespace kestro
