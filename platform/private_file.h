// Making a file that holds what only its owner should read: a catalogue
// holds the names and tags of someone's music, including what sits below
// folders no one else may enter.
#pragma once

#include <string>

namespace kestro {

// Creates `path` empty (or empties it), readable and writable by this user
// alone; when `rightsOf` names a file that exists, with that file's rights
// instead, so that a file made to replace it keeps what its owner chose.
// Returns "" on success, else the system's reason. On Windows a new file
// takes the rights of its folder, as every file there does.
std::string createPrivateFile(const std::string& path, const std::string& rightsOf = "");

}  // namespace kestro
