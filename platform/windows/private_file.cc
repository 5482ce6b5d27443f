/*
 * Creates an empty file, emptying an existing one; returns an empty string on success, otherwise
 * the error's text.
 */
#include "platform/private_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestro {

std::string createPrivateFile(const std::string& path, const std::string& /*rightsOf*/) {
  std::FILE* created = std::fopen(path.c_str(), "wb");
  if (created == nullptr) return std::strerror(errno);
  std::fclose(created);
  return "";
}

}  // namespace kestro
