// The find functions' handles, the same on every platform: a whole folder is
// read at find-first and handed out in the promised order from then on.
// Handles are small integers, not pointers, so that a stale or foreign
// handle is refused rather than followed. Thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/c_runtime.h"

namespace kestro {

// Sorts `dots` ("." and "..") and `named` each by name in byte order, the
// dots first, and keeps them behind a new handle; fills `first` with the
// first entry. Returns -1, and keeps nothing, when there is no entry.
std::intptr_t openFindHandle(std::vector<_finddata64i32_t> dots, std::vector<_finddata64i32_t> named,
                             _finddata64i32_t* first);
// The next entry of `handle`: 0, or -1 when none is left or it is not open.
int nextFindEntry(std::intptr_t handle, _finddata64i32_t* data);
// 0, or -1 for a handle that is not open.
int closeFindHandle(std::intptr_t handle);

}  // namespace kestro
