/*
 * Lists environment variables with a line of help text for each. Nothing here reads a variable, so
 * a default named in the text has to be kept equal to the one in the code that applies it, as
 * "drives" is in driveMapRoot().
 */
#include "platform/environment_variables.h"

namespace kestro {

const std::vector<EnvironmentVariable>& environmentVariables() {
  // Built on the first call, once even if threads race; later calls return the same vector.
  static const std::vector<EnvironmentVariable> table = {
      {"KESTRO_DRIVES", "the drive map folder (default: drives)"},
      {"KESTRO_MUSIC", "the folder c:\\test\\ leads to instead of the drive map's (--music sets it)"},
      {"KESTRO_ALLOW_OTHER",
       "1: other users may look into the volume too (FUSE's allow_other; an unprivileged user "
       "needs the line user_allow_other in /etc/fuse.conf)"},
      {"KESTRO_INODE_BUDGET",
       "inode numbers in use past which the kernel is asked to let go of entries (default "
       "1500000; 0: no budget)"},
      {"KESTRO_WATCH_WITH",
       "how --watch follows the music folder: inotify or fanotify (default: fanotify where it "
       "may mark the file system, else inotify)"},
      {"XDG_STATE_HOME", "the state folder, when it is a whole path (else ~/.local/state)"},
      {"HOME", "the user's home, for ~/.local/state (else the one the user database names)"},
  };
  return table;
}

}  // namespace kestro
