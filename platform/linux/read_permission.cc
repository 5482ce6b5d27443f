#include "platform/linux/read_permission.h"

#include <algorithm>

namespace kestro {

bool mayRead(const Caller& caller, const struct stat& file) {
  if (caller.user == 0) return true;
  // Only the first class that the caller falls in counts: an owner whose
  // own bits deny reading is denied, however open the others' are.
  if (caller.user == file.st_uid) return (file.st_mode & S_IRUSR) != 0;
  const bool inGroup = caller.group == file.st_gid ||
                       std::find(caller.supplementaryGroups.begin(),
                                 caller.supplementaryGroups.end(),
                                 file.st_gid) != caller.supplementaryGroups.end();
  if (inGroup) return (file.st_mode & S_IRGRP) != 0;
  return (file.st_mode & S_IROTH) != 0;
}

}  // namespace kestro
