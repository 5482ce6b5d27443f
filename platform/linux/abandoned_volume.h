// A kestro volume whose kestro is gone (killed with SIGKILL, say) stays
// mounted, and every look at it fails with ENOTCONN until it is unmounted.
// Nothing can serve it again, so the next kestro on that drive takes it
// away instead of refusing the drive.
#pragma once

#include <string>

namespace kestro {

// Whether the volume mounted at `mountPoint` no longer answers.
bool volumeNoLongerAnswers(const std::string& mountPoint);

// Unmounts it with fusermount3 -u, and lazily when that is refused (a
// process may still hold something on it). Returns an empty text when it
// is gone, or why it is not.
std::string unmountAbandonedVolume(const std::string& mountPoint);

}  // namespace kestro
