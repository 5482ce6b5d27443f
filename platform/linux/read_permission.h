// Whether a caller may read a file, by the rule the kernel applies to mode
// bits: the owner's bits for its owner, else the group's for a member of
// its group, else the others'; root may read anything. A volume that
// serves the files of one user to several asks it of the file it actually
// opened, whatever a look-up said of the name before.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kestro {

struct Caller {
  uid_t user = 0;
  gid_t group = 0;
  std::vector<gid_t> supplementaryGroups;
};

bool mayRead(const Caller& caller, const struct stat& file);

// Whether a caller may pass through a folder: its search bit, by the same
// rule of classes.
bool maySearch(const Caller& caller, const struct stat& folder);

// Whether every user may pass through a folder: owner, group and others
// each have the search bit, so whichever class a caller falls in, it
// passes.
bool everyoneMaySearch(const struct stat& folder);

// Whether a caller could reach the file at the absolute `path` itself:
// every folder on the way from "/" must let it pass, as the kernel asks of
// an open by that path. Served through the volume, a file in a folder that
// shuts the caller out must stay out of its reach, however open the file's
// own bits are.
bool mayReach(const Caller& caller, const std::string& path);

}  // namespace kestro
