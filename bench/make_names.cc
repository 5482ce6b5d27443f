// Creates an empty file for every name read from standard input (one a line)
// in FOLDER: the same names as a volume listing, on tmpfs, to compare with.
// With --folders, an empty folder for each instead: the kind of entry the
// volume lists without --playable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const bool folders = argc == 3 && std::string(argv[1]) == "--folders";
  if (argc != 2 && !folders) {
    std::fprintf(stderr, "usage: make_names [--folders] FOLDER < NAMES\n");
    return 2;
  }
  const std::string folder = argv[argc - 1];
  for (std::string name; std::getline(std::cin, name);) {
    const std::string path = folder + "/" + name;
    if (folders) {
      ::mkdir(path.c_str(), 0755);
      continue;
    }
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }
  return 0;
}
