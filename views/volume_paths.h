// Which volume paths exist. Every path is a query, so every path used to
// look up as a folder; but a desktop that asks whether ".Trash-1000" or
// "x.1.trashinfo" exists before it creates one believes the answer, and
// tries the next name forever when every name exists. So a path whose
// segments no listing and no tag can mean does not exist.
#pragma once

#include <string>

namespace kestro {

// True when some segment of `path` (a volume path, "\" separated) begins
// with "." and is not the name of a file that the listing of the path before
// it holds. No tag name begins with ".", so such a segment means nothing.
bool hasUnlistedDotSegment(const std::string& path);

// True when every segment of `path` names a catalogued tag, in any letter
// case, with or without "=" and a value (the root has none): the paths that
// are folders on a volume whose listed files are files.
bool isTagFolderPath(const std::string& path);

}  // namespace kestro
