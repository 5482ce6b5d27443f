// Going on in the background once the volume is up, as mount(8) expects of
// the program it starts for a file system: the command that started kestro
// returns when the volume is mounted, with status 0, or with kestro's own
// status and its reason on standard error when it could not mount. After
// that kestro's own messages go to the system log.
#pragma once

namespace kestro {

// Call before any thread or process of kestro's is started: the process
// that returns from here goes on apart from the terminal, while the caller
// waits for it. Where the platform has no such start (Windows), does
// nothing.
void goOnInBackgroundOnceMounted();

// The volume is up: the waiting command ends with 0, and kestro lets go of
// the terminal. The backing calls it; nothing when not in the background.
void volumeMounted();

}  // namespace kestro
