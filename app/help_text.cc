#include "app/help_text.h"

#include "platform/usage_notes.h"

#ifndef KESTRO_VERSION
#error "KESTRO_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace kestro {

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
             "         arguments)\n"
             "  kestro --values TAG\n"
             "  kestro --help | -h\n"
             "  kestro --version\n"
             "\n"
             "  RootDirectory  only echoed; the music folder is always c:\\test\\\n"
             "  DriveLetter    the drive the volume is mounted as (its first character)\n"
             "  ThreadCount    the most requests served at once, read only as the third and\n"
             "                 last argument (1 otherwise; 0 or less: the library's default)\n"
             "  --playable     listed files open as the music files they catalogue, instead\n"
             "                 of being read-only folders\n"
             "  --refresh      bring a current files.db up to date with the music folder\n"
             "                 before mounting\n"
             "  --watch        as --refresh, then follow the music folder while mounted:\n"
             "                 files added, retagged, moved or deleted show on the volume\n"
             "                 within about a second\n"
             "  --all-formats  also read the tags of FLAC, Ogg, MP4, WMA, APE and WAV INFO files\n"
             "                 (a catalogue built without it is rebuilt)\n"
             "  --values TAG   print each value of TAG (title, album, artist, genre) in the\n"
             "                 catalogue of the working directory and its number of files,\n"
             "                 then end: a value on the volume must be typed exactly\n"
             "  --help, -h     print this help and end\n"
             "  --version      print the version and end\n"
             "\n"
             "The catalogue is files.db in the working directory. It is built when it is\n"
             "missing and used unchanged otherwise: start with --refresh (or delete it) to\n"
             "see what changed in the music folder.\n"
             "\n") +
         usageNotes();
}

std::string versionText() {
  return "kestro " KESTRO_VERSION "\n";
}

}  // namespace kestro
