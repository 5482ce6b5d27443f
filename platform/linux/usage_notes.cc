#include "platform/usage_notes.h"

#include "platform/drive_map.h"

namespace kestro {

std::string usageNotes() {
  return "Drives are folders of the drive map: the folder KESTRO_DRIVES names, or\n"
         "drives in the working directory; here that is " +
         driveMapRoot() +
         ".\n"
         "In it, c: is drive C, so the music folder c:\\test\\ is $KESTRO_DRIVES/c:/test/,\n"
         "and drive M is mounted at "
         "$KESTRO_DRIVES/m:, an empty folder, made when missing.\n"
         "The volume is unmounted by fusermount3 -u $KESTRO_DRIVES/m:, Ctrl-C, SIGTERM or\n"
         "SIGHUP; kestro then ends with status 0.\n"
         "\n"
         "Environment:\n"
         "  KESTRO_DRIVES        the drive map folder (default: drives)\n"
         "  KESTRO_MUSIC         the folder c:\\test\\ leads to instead of the drive map's\n"
         "                       (--music sets it)\n"
         "  KESTRO_ALLOW_OTHER   1: other users may look into the volume too (FUSE's\n"
         "                       allow_other; an unprivileged user needs the line\n"
         "                       user_allow_other in /etc/fuse.conf)\n"
         "  KESTRO_INODE_BUDGET  inode numbers in use past which the kernel is asked to\n"
         "                       let go of entries (default 1500000; 0: no budget)\n";
}

std::string stateFolderNote() { return "$XDG_STATE_HOME/kestro (else ~/.local/state/kestro)"; }

}  // namespace kestro
