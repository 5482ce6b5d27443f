// The FUSE backing's answer to a callback's negative result: the errno
// that stands for the Windows error it names.
#pragma once

namespace kestro {

int errnoOfDokanResult(int result);

}  // namespace kestro
