/*
 * Fixed Windows answers: host folders are not asked for, and no number names one.
 */
#include "platform/host_folders.h"

namespace kestro {

bool hostFoldersAskedFor() { return false; }

std::uint32_t hostFolderNumber(std::string_view) {
  return 0;
}

std::optional<std::string> hostFolderOfNumber(std::uint32_t) {
  return std::nullopt;
}

}  // namespace kestro
