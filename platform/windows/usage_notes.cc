/*
 * Fixed help texts for Windows: how drives and the mounted volume behave, and the state folder,
 * its environment variable left unexpanded.
 */
#include "platform/usage_notes.h"

namespace kestro {

std::string usageNotes() {
  return "Drives are the real ones: the music folder is c:\\test\\ and drive M is mounted\n"
         "as M:\\ through Dokany 2.x (dokan2.dll). With KESTRO_DRIVES set, drive C is\n"
         "%KESTRO_DRIVES%\\c instead. The volume is unmounted by Ctrl-C or dokanctl /u M;\n"
         "kestro then ends with status 0.\n";
}

std::string stateFolderNote() { return "%LOCALAPPDATA%\\kestro"; }

}  // namespace kestro
