/*
 * Keeps one path in a function-local static, so the default is there whichever accessor is called
 * first.
 */
#include "catalogue/catalogue_file.h"

#include <utility>

namespace kestro {
namespace {

std::string& configuredFile() {
  static std::string file = kDefaultCatalogueFile;
  return file;
}

}  // namespace

void setCatalogueFile(std::string path) { configuredFile() = std::move(path); }

const std::string& catalogueFile() { return configuredFile(); }

}  // namespace kestro
