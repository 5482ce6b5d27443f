/*
 * Keeps each listing as a sorted snapshot in a table keyed by handle number, with a position that
 * moves on as entries are handed out. A snapshot stays until its handle is closed, even once its
 * last entry is given. One mutex guards the table and the counter; sorting happens before it is
 * taken.
 */
#include "platform/find_handles.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace kestro {
namespace {

struct FindEnumeration {
  std::vector<_finddata64i32_t> entries;
  std::size_t next = 0;
};

std::mutex handlesMutex;
std::unordered_map<std::intptr_t, FindEnumeration> openHandles;
// Raised before use, so the first handle is 1 and a closed handle's number is not reused.
std::intptr_t lastHandle = 0;

void sortByName(std::vector<_finddata64i32_t>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
}

}  // namespace

std::intptr_t openFindHandle(std::vector<_finddata64i32_t> dots, std::vector<_finddata64i32_t> named,
                             _finddata64i32_t* first) {
  FindEnumeration found;
  found.entries = std::move(dots);
  sortByName(found.entries);
  sortByName(named);
  // Sorted apart and then joined, since a name such as "!a" would otherwise come before ".".
  found.entries.insert(found.entries.end(), named.begin(), named.end());
  if (found.entries.empty()) return -1;
  *first = found.entries[0];
  // Entry 0 has already gone out through `first`.
  found.next = 1;
  std::lock_guard<std::mutex> lock(handlesMutex);
  const std::intptr_t handle = ++lastHandle;
  openHandles.emplace(handle, std::move(found));
  return handle;
}

int nextFindEntry(std::intptr_t handle, _finddata64i32_t* data) {
  std::lock_guard<std::mutex> lock(handlesMutex);
  auto it = openHandles.find(handle);
  if (it == openHandles.end() || data == nullptr) return -1;
  FindEnumeration& found = it->second;
  if (found.next >= found.entries.size()) return -1;
  *data = found.entries[found.next++];
  return 0;
}

int closeFindHandle(std::intptr_t handle) {
  std::lock_guard<std::mutex> lock(handlesMutex);
  return openHandles.erase(handle) == 1 ? 0 : -1;
}

}  // namespace kestro
