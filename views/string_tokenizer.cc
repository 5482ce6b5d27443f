/*
 * Finds each token by two searches from the saved position, one for its start and one for its end.
 */
#include "views/string_tokenizer.h"

namespace kestro {

std::string StringTokenizer::nextToken(const std::string& delimiters) {
  if (position_ == std::string::npos) return {};
  const auto start = source_.find_first_not_of(delimiters, position_);
  if (start == std::string::npos) return {};
  const auto end = source_.find_first_of(delimiters, start);
  std::string token = source_.substr(start, end == std::string::npos ? end : end - start);
  // For "a,b" and "," the first call leaves 2, the second npos.
  position_ = end == std::string::npos || end + 1 >= source_.size() ? std::string::npos : end + 1;
  return token;
}

}  // namespace kestro
