// The folder a drive is mounted at: made when missing, and refused with a
// message that says why when it cannot take a volume (not empty, not a
// folder, or a kestro volume already mounted there). A kestro volume left
// behind by a kestro that has ended is unmounted instead, and said so.
#pragma once

#include <string>

namespace kestro {

void reportMountFailure(const std::string& mountPoint, const std::string& reason);

// Whether the drive's folder can take the volume; says why not on standard
// error.
bool prepareMountPoint(const std::string& mountPoint, char letter);

}  // namespace kestro
