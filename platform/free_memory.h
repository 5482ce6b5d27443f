// Gives memory the process freed back to the system. An allocator keeps
// freed memory for the next allocations, so a process that once needed much
// (a refresh of a large catalogue) would hold it for as long as it serves
// the volume.
#pragma once

namespace kestro {

void releaseFreeMemory();

}  // namespace kestro
