// What "kestro --help" and "kestro --version" print.
#pragma once

#include <string>

namespace kestro {

// The command line, every switch, where the catalogue lives, and then what
// the platform adds: where drives are, how the volume is unmounted, and the
// environment variables it reads.
std::string helpText();

// "kestro X.Y.Z" and a line end.
std::string versionText();

}  // namespace kestro
