#include "platform/free_memory.h"

#include <malloc.h>

namespace kestro {

// glibc gives back every whole free page, not only those at the heap's top.
void releaseFreeMemory() { ::malloc_trim(0); }

}  // namespace kestro
