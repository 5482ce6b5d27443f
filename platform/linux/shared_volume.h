// Whether the volume is shared with other users: mounted with FUSE's
// allow_other, as KESTRO_ALLOW_OTHER=1 asks (the mount form's -o
// allow_other sets it). Read from the environment at every call.
#pragma once

namespace kestro {

bool sharedWithOtherUsers();

}  // namespace kestro
