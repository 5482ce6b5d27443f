// A file's state from what stat told of it, for the Linux backings that
// already hold a stat of the file.
#pragma once

#include <sys/stat.h>

#include "platform/file_state.h"

namespace kestro {

FileState fileStateOf(const struct stat& info);

}  // namespace kestro
