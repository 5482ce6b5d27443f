#include "platform/dokan.h"

#include "platform/console.h"

namespace kestro {

// The binding to the Windows volume library is not part of this build yet:
// the program catalogues, and then says that it cannot mount.
int DokanMain(DOKAN_OPTIONS*, const DOKAN_OPERATIONS*) {
  writeStandardError("kestro: this build cannot mount volumes yet\n");
  return kDokanStartError;
}

}  // namespace kestro
