/*
 * One rename(2) call does the whole swap; on failure errno is turned into text at once.
 */
#include "platform/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestro {

std::string replaceFile(const std::string& replacement, const std::string& target) {
  if (std::rename(replacement.c_str(), target.c_str()) != 0) return std::strerror(errno);
  return "";
}

}  // namespace kestro
