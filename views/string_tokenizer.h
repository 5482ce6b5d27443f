// Cuts a string into tokens separated by runs of delimiter characters. Runs
// are skipped, so no empty token comes before the end: an empty result always
// means that nothing is left. The source is referenced, not copied, and must
// outlive the tokenizer.
#pragma once

#include <string>

namespace kestro {

class StringTokenizer {
 public:
  StringTokenizer(const std::string& source, std::string::size_type position)
      : source_(source), position_(position) {}

  // The next token, delimited by any character of `delimiters`; each call
  // may pass another set.
  std::string nextToken(const std::string& delimiters);

 private:
  const std::string& source_;
  std::string::size_type position_;
};

}  // namespace kestro
