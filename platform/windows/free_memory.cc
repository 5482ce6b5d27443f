/*
 * Hands unused C runtime heap memory back to the operating system.
 */
#include "platform/free_memory.h"

#include <malloc.h>

namespace kestro {

void releaseFreeMemory() { _heapmin(); }

}  // namespace kestro
