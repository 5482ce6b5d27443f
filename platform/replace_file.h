// Putting a finished file in place of another in one step, so that a reader
// of `target` sees either the old file whole or the new one whole, never
// neither: on Linux rename(2), on Windows MoveFileExW replacing the target.
#pragma once

#include <string>

namespace kestro {

// Moves `replacement` to `target`, replacing `target` when it exists (both
// in the same folder). Returns "" on success, else the system's reason;
// both files are then as they were.
std::string replaceFile(const std::string& replacement, const std::string& target);

}  // namespace kestro
