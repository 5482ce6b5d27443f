// Who may read a file of the host, in the host's own terms, so that a file
// the volume stands in for can be given the same rights there: on Linux the
// owner's and group's numbers and the permission bits. Windows keeps a
// file's rights apart from its attributes (a security descriptor, asked for
// on its own), so nothing fills this there and `known` stays 0.
#pragma once

#include <cstdint>

namespace kestro {

struct HostAccess {
  std::uint8_t known;  // 0: the volume's own rights apply
  std::uint32_t owner;
  std::uint32_t group;
  // Read, write and execute for owner, group and others, as 0777 spells
  // them; nothing else.
  std::uint32_t permissions;
};

}  // namespace kestro
