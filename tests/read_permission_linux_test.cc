/*
 * Checks mayRead against a table of callers and files, each row holding the answer expected; the
 * files exist only as stat records that fileOf fills in memory, so the test needs no other users
 * or groups on the machine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/linux/read_permission.h"

namespace kestro {
namespace {

struct stat fileOf(uid_t owner, gid_t group, mode_t permissions) {
  struct stat file {};
  file.st_uid = owner;
  file.st_gid = group;
  // The file type shares st_mode with the permission bits, so 0640 becomes 0100640, a regular
  // file.
  file.st_mode = S_IFREG | permissions;
  return file;
}

// The caller falls in one class, owner, group or others, the first that
// fits, and only that class's bit counts.
TEST(ReadPermissionTest, OnlyTheCallersFirstFittingClassCounts) {
  const Caller alice{1000, 1000, {}};
  // Bob's two supplementary groups serve different rows: 24 grants him a 0640 file, 100 denies him
  // a 0604 one, as the group's 0040 is missing and the others' 0004 doesn't count.
  const Caller bob{1001, 1001, {100, 24}};
  const Caller root{0, 0, {}};
  struct Case {
    const char* what;
    Caller caller;
    uid_t owner;
    gid_t group;
    mode_t permissions;
    bool mayRead;
  };
  const std::vector<Case> cases = {
      {"owner, 0600", alice, 1000, 1000, 0600, true},
      {"another user, 0600", bob, 1000, 1000, 0600, false},
      {"another user, 0644", bob, 1000, 1000, 0644, true},
      {"owner without its bit, others with theirs", alice, 1000, 1000, 0044, false},
      {"group member by a supplementary group, 0640", bob, 1000, 24, 0640, true},
      {"group member by the primary group, 0640", Caller{1002, 1000, {}}, 1000, 1000, 0640, true},
      {"group without its bit, others with theirs", bob, 1000, 100, 0604, false},
      {"outside the group, 0640", bob, 1000, 1000, 0640, false},
      {"execute only", bob, 1000, 1000, 0711, false},
      {"root, 0000", root, 1000, 1000, 0000, true},
      {"a user of group 0, 0640 root:root", Caller{1001, 0, {}}, 0, 0, 0640, true},
  };
  for (const Case& c : cases) {
    // EXPECT, not ASSERT, so a failing row is named and the rest still run.
    EXPECT_EQ(mayRead(c.caller, fileOf(c.owner, c.group, c.permissions)), c.mayRead) << c.what;
  }
}

}  // namespace
}  // namespace kestro
