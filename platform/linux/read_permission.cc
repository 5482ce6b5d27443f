#include "platform/linux/read_permission.h"

#include <algorithm>

namespace kestro {
namespace {

// Only the first class that the caller falls in counts: an owner whose own
// bits deny is denied, however open the others' are.
bool allows(const Caller& caller, const struct stat& entry, mode_t owner, mode_t group, mode_t others) {
  if (caller.user == 0) return true;
  if (caller.user == entry.st_uid) return (entry.st_mode & owner) != 0;
  const bool inGroup = caller.group == entry.st_gid ||
                       std::find(caller.supplementaryGroups.begin(),
                                 caller.supplementaryGroups.end(),
                                 entry.st_gid) != caller.supplementaryGroups.end();
  if (inGroup) return (entry.st_mode & group) != 0;
  return (entry.st_mode & others) != 0;
}

}  // namespace

bool mayRead(const Caller& caller, const struct stat& file) {
  return allows(caller, file, S_IRUSR, S_IRGRP, S_IROTH);
}

bool maySearch(const Caller& caller, const struct stat& folder) {
  return allows(caller, folder, S_IXUSR, S_IXGRP, S_IXOTH);
}

bool everyoneMaySearch(const struct stat& folder) {
  constexpr mode_t kEveryClass = S_IXUSR | S_IXGRP | S_IXOTH;
  return (folder.st_mode & kEveryClass) == kEveryClass;
}

bool mayReach(const Caller& caller, const std::string& path) {
  if (caller.user == 0) return true;
  if (path.empty() || path[0] != '/') return false;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat state;
    // A folder that cannot be looked at cannot be vouched for.
    if (::stat(folder.c_str(), &state) != 0 || !maySearch(caller, state)) return false;
  }
  return true;
}

}  // namespace kestro
