// Malformed and malicious tag files, made byte by byte: truncated headers,
// sizes that lie, compression bombs, deep chapter nesting, floods of tiny
// frames, bad text encodings. For the tests that show a rebuild survives
// them, and as seeds for fuzzing.
#pragma once

#include <string>
#include <vector>

#include "testing/id3_writer.h"

namespace kestro::testing {

struct HostileFile {
  std::string name;
  Bytes bytes;
};

// Small ones only (each well under 1 MiB): quick to write, good seeds.
std::vector<HostileFile> smallHostileFiles();

// The expensive ones: a zlib bomb inflating past 1 GiB, 40 compressed frames
// of 64 MiB each, 2 million tiny frames, chapters nested 20,000 deep.
std::vector<HostileFile> largeHostileFiles();

// Small malformed files of the formats read with --all-formats (FLAC, Ogg,
// MP4, APEv2, WAV INFO, ASF): sizes and counts that lie, floods of empty
// blocks, pages and atoms, tags cut short. Kept apart from the lists above,
// whose catalogue must stay as it is.
std::vector<HostileFile> otherFormatHostileFiles();

}  // namespace kestro::testing
