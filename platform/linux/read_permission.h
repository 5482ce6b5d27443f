// Whether a caller may read a file, by the rule the kernel applies to mode
// bits: the owner's bits for its owner, else the group's for a member of
// its group, else the others'; root may read anything. A volume that
// serves the files of one user to several asks it of the file it actually
// opened, whatever a look-up said of the name before.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

namespace kestro {

struct Caller {
  uid_t user = 0;
  gid_t group = 0;
  std::vector<gid_t> supplementaryGroups;
};

bool mayRead(const Caller& caller, const struct stat& file);

}  // namespace kestro
