// What tells a file that changed from one that did not, without opening it:
// its size, when it was last written, and which file it is (a file written
// under another name and renamed over the old one, as tag editors do, is
// another file even when its size and time match).
//
// Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestro {

struct FileState {
  long long size = 0;
  // Nanoseconds since 1970 on Linux, 100-nanosecond intervals since 1601 on
  // Windows: compared only with what the same system said before.
  long long modified = 0;
  // The device and inode on Linux, the volume serial number and file index
  // on Windows.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;

  bool operator==(const FileState& other) const {
    return size == other.size && modified == other.modified && volume == other.volume &&
           index == other.index;
  }
  bool operator!=(const FileState& other) const { return !(*this == other); }
};

// The state of what the Windows path `windowsPath` leads to (links
// followed; a dangling link's own), or nothing when there is nothing there.
// The file is not opened for reading: a FIFO or device is never waited on.
std::optional<FileState> fileStateOf(const std::string& windowsPath);

}  // namespace kestro
