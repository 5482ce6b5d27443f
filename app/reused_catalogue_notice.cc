#include "app/reused_catalogue_notice.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "catalogue/catalogue_file.h"
#include "catalogue/database_wrapper.h"

namespace kestro {
namespace {

// When files.db was last written, in local time, or "?" when it cannot be
// told.
std::string lastWrittenOf(const char* fileName) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(fileName, error);
  if (error) return "?";
  // The file clock has no calendar of its own before C++20: its distance
  // from now, taken from the system clock's now, gives one.
  const auto age = std::filesystem::file_time_type::clock::now() - written;
  const std::time_t when = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::now() -
      std::chrono::duration_cast<std::chrono::system_clock::duration>(age));
  // Only the main thread asks, before the volume's threads exist.
  const std::tm* local = std::localtime(&when);
  char text[32];
  return local != nullptr && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local) > 0 ? text
                                                                                          : "?";
}

}  // namespace

std::string reusedCatalogueNotice() {
  Statement count(catalogueConnection(), "SELECT count(*) FROM files");
  const long long files = count.step() == SQLITE_ROW ? count.columnInt64(0) : 0;
  return std::string("kestro: using ") + catalogueFile() + " of " +
         lastWrittenOf(catalogueFile().c_str()) + " as it is (" + std::to_string(files) +
         (files == 1 ? " file" : " files") +
         "); to see what changed in the music folder since, start with --refresh (or delete " +
         catalogueFile() + ")\n";
}

}  // namespace kestro
