/*
 * Supplies help text on drives and the state folder; only the drive map's root is filled in at run
 * time, the rest is fixed.
 */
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
         "SIGHUP; kestro then ends with status 0.\n";
}

// The variable stays unexpanded: this is text to show, not a path to open.
std::string stateFolderNote() { return "$XDG_STATE_HOME/kestro (else ~/.local/state/kestro)"; }

}  // namespace kestro
