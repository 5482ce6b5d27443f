// Who may read a file of the host, in the host's own terms, so that a file
// the volume stands in for can be given the same rights there: on Linux the
// owner's and group's numbers and the permission bits, and the folder the
// file lies in, which a caller must be able to pass through. Windows keeps a
// file's rights apart from its attributes (a security descriptor, asked for
// on its own), so nothing fills this there and `known` and `folder` stay 0.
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
  // The host folder the file lies in, as hostFolderNumber() numbers it (0:
  // none known). Set whether or not the rights above are known: a volume
  // that shows no rights still shows a name only to a caller that could
  // reach the folder it names a file of.
  std::uint32_t folder;
};

}  // namespace kestro
