/*
 * Makes a FIFO and a small tagged file without permissions, both left in the folder when the
 * object goes.
 */
#include <sys/stat.h>

#include "testing/id3_writer.h"
#include "tests/special_files.h"

namespace kestro::testing {

SpecialFiles::SpecialFiles(const std::string& folder) {
  if (::mkfifo((folder + "pipe.mp3").c_str(), 0644) == 0) ++count_;
  // Written before its mode drops to 0, which would keep an ordinary user from opening it.
  if (writeFile(folder + "locked.mp3", Id3v2Writer(3).text("TIT2", "locked").bytes())) {
    ::chmod((folder + "locked.mp3").c_str(), 0);
    ++count_;
  }
}

SpecialFiles::~SpecialFiles() = default;

}  // namespace kestro::testing
