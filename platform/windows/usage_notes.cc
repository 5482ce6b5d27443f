#include "platform/usage_notes.h"

namespace kestro {

std::string usageNotes() {
  return "Drives are the real ones: the music folder is c:\\test\\ and drive M is mounted\n"
         "as M:\\ through Dokany 2.x (dokan2.dll). With KESTRO_DRIVES set, drive C is\n"
         "%KESTRO_DRIVES%\\c instead. The volume is unmounted by Ctrl-C or dokanctl /u M;\n"
         "kestro then ends with status 0.\n"
         "\n"
         "Environment:\n"
         "  KESTRO_DRIVES  a folder standing in for the drives, one folder per letter\n"
         "  KESTRO_MUSIC   the folder c:\\test\\ leads to instead (--music sets it)\n"
         "  KESTRO_SHOWN_NAMES  with --watch, names kept of the folders Explorer shows,\n"
         "                      to tell it which came, went or changed (default 100000);\n"
         "                      a folder past them is told only that it changed\n";
}

std::string stateFolderNote() { return "%LOCALAPPDATA%\\kestro"; }

}  // namespace kestro
