#include "platform/background.h"

namespace kestro {

// Windows starts no file system from a mount table: kestro stays where it
// was started, as with every other form of its command line.
void goOnInBackgroundOnceMounted() {}

void volumeMounted() {}

}  // namespace kestro
