/*
 * Lays out the table of environment variables as help text, names on the left and their help
 * wrapped word by word in a column beside them.
 */
#include <cstring>

#include "platform/environment_variables.h"

namespace kestro {

std::string environmentHelp() {
  constexpr std::size_t kColumn = 23;
  constexpr std::size_t kWidth = 80;
  std::string help = "Environment:\n";
  for (const EnvironmentVariable& variable : environmentVariables()) {
    std::string line = std::string("  ") + variable.name;
    // A 10-character name makes 12 with its indent and gets 11 spaces; one of 21 or more gets a
    // single space and pushes its first line past the column.
    line += line.size() + 1 < kColumn ? std::string(kColumn - line.size(), ' ') : " ";
    bool lineHasWord = false;
    std::size_t lineStart = help.size();
    help += line;
    for (const char* word = variable.help; *word != '\0';) {
      const char* end = std::strchr(word, ' ');
      if (end == nullptr) end = word + std::strlen(word);
      const std::size_t length = static_cast<std::size_t>(end - word);
      // The 1 is the space before the word: after 75 characters a 4-letter word still fits, a
      // 5-letter one wraps.
      if (lineHasWord && help.size() - lineStart + 1 + length > kWidth) {
        help += "\n";
        lineStart = help.size();
        help += std::string(kColumn, ' ');
      } else if (lineHasWord) {
        help += " ";
      }
      help.append(word, length);
      lineHasWord = true;
      word = *end == ' ' ? end + 1 : end;
    }
    help += "\n";
  }
  return help;
}

}  // namespace kestro
