/*
 * Writes a small tagged file, then holds it open from constructor to destructor.
 */
#include <windows.h>

#include "testing/id3_writer.h"
#include "tests/special_files.h"

namespace kestro::testing {

SpecialFiles::SpecialFiles(const std::string& folder) {
  const std::string locked = folder + "locked.mp3";
  if (!writeFile(locked, Id3v2Writer(3).text("TIT2", "locked").bytes())) return;
  ++count_;
  // Share mode 0 refuses other opens while this handle lives, so the writing comes first.
  const HANDLE held = ::CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  // Failure is INVALID_HANDLE_VALUE, not null; held_ then stays null and nothing is closed.
  if (held != INVALID_HANDLE_VALUE) held_ = held;
}

SpecialFiles::~SpecialFiles() {
  if (held_ != nullptr) ::CloseHandle(held_);
}

}  // namespace kestro::testing
