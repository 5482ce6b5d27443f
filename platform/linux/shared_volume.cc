/*
 * Only the exact value "1" counts as shared; unset, empty or "true" does not.
 */
#include "platform/linux/shared_volume.h"

#include <cstdlib>
#include <cstring>

namespace kestro {

bool sharedWithOtherUsers() {
  const char* allowOther = std::getenv("KESTRO_ALLOW_OTHER");
  return allowOther != nullptr && std::strcmp(allowOther, "1") == 0;
}

}  // namespace kestro
