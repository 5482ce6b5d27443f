// Writes the corpus of malformed and malicious tag files (small and large)
// into the folder named on the command line, with a few good files beside
// them, for whole catalogue runs that must survive it.
#include <cstdio>
#include <string>

#include "testing/hostile_files.h"

int main(int argc, char** argv) {
  using namespace kestro::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_hostile_library FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  int written = 0;
  for (const auto& files : {smallHostileFiles(), largeHostileFiles()}) {
    for (const HostileFile& file : files) {
      if (!writeFile(folder + "/hostile/" + file.name, file.bytes)) {
        std::fprintf(stderr, "make_hostile_library: cannot write %s\n", file.name.c_str());
        return 1;
      }
      ++written;
    }
  }
  writeFile(folder + "/good/a.mp3", Id3v2Writer(4)
                                        .text("TIT2", "Good A", TextEncoding::kUtf8)
                                        .text("TPE1", "Foo")
                                        .text("TCON", "Jazz")
                                        .bytes());
  writeFile(folder + "/good/b.mp3", Id3v2Writer(3).raw("TXXX", {}).text("TIT2", "Good B").bytes());
  std::printf("%d hostile files and 2 good ones written to %s\n", written, folder.c_str());
  return 0;
}
