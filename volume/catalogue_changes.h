// Shows the volume's callers a change of the catalogue made while mounted:
// what the system kept of listings and of the changed files' entries is
// dropped, and a playable volume's file names are made again from the
// changed catalogue.
//
// Threads: call from the one thread that changes the catalogue, never from
// a callback.
#pragma once

#include <vector>

#include "catalogue/changed_file.h"

namespace kestro {

// `changed`: the files a committed change added, changed or removed.
// `playable`: the volume lists files under their unique names
// (views/unique_file_names.h).
void showCatalogueChanges(const std::vector<ChangedFile>& changed, bool playable);

}  // namespace kestro
