/*
 * Builds the texts that main prints for --help and --version. helpText joins fixed paragraphs with
 * parts made elsewhere: the switch and -o lists from the switch table, the rest from the platform.
 * A new switch therefore enters the lists by itself, while the usage lines here are kept by hand.
 * KESTRO_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
 */
#include "app/help_text.h"

#include "app/switches.h"
#include "platform/environment_variables.h"
#include "platform/usage_notes.h"
#include "text/text.h"

#ifndef KESTRO_VERSION
#error "KESTRO_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace kestro {

namespace {

// Every environment variable the platform reads, a line or more each.
std::string environmentHelp() {
  std::string help = "\nEnvironment:\n";
  for (const EnvironmentVariable& variable : environmentVariables()) {
    // 23 goes where the switch list passes kHelpColumn, so the two lists have separate columns.
    help += labelledLines(std::string("  ") + variable.name, variable.help, 23);
  }
  return help;
}

}  // namespace

// main asks for this before it chooses folders or opens the catalogue, so no part joined here may
// count on either. The state folder note lands in mid-sentence, between "music folder in " and ",
// unless", and has to read as a phrase without a line end.
std::string helpText() {
  return std::string(
             "kestro " KESTRO_VERSION
             ": catalogues a music folder by the ID3 tags of its files and mounts\n"
             "a read-only volume whose paths are tag queries, such as /artist=Nordlys/genre.\n"
             "\n"
             "Usage:\n"
             "  kestro RootDirectory DriveLetter [ThreadCount]\n"
             "  kestro --playable RootDirectory DriveLetter [ThreadCount]\n"
             "  kestro [--playable] [--refresh] [--all-formats] [--watch] RootDirectory\n"
             "         DriveLetter [ThreadCount]   (the switches in any order, before the\n"
             "         arguments; -- ends them)\n"
             "  kestro [switches] --music DIR --mount DIR\n"
             "  kestro SOURCE MOUNTPOINT -o OPTIONS   (as mount -t fuse.kestro starts it: it\n"
             "         returns once the volume is up and goes on in the background)\n"
             "  kestro [--music DIR | --catalogue FILE] --values TAG\n"
             "  kestro --help | -h\n"
             "  kestro --version\n"
             "\n"
             "  RootDirectory      only echoed; the music folder is always c:\\test\\\n"
             "  DriveLetter        the drive the volume is mounted as (its first character)\n"
             "  ThreadCount        the most requests served at once, read only as the third\n"
             "                     and last argument (1 otherwise; 0 or less: the library's\n"
             "                     default)\n"
             "\n") +
         switchesHelp() + mountOptionsHelp() +
         std::string(
             "\n"
             "The catalogue is files.db in the working directory; with --music, one per\n"
             "music folder in ") +
         stateFolderNote() +
         std::string(
             ", unless\n"
             "--catalogue names a file. It is built when it is missing and used unchanged\n"
             "otherwise: start with --refresh (or delete it) to see what changed in the\n"
             "music folder.\n"
             "\n") +
         usageNotes() + environmentHelp();
}

// Carries its own line end because main writes it with fputs, which adds none.
std::string versionText() {
  return "kestro " KESTRO_VERSION "\n";
}

}  // namespace kestro
