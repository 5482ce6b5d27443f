// Creates an empty file for every name read from standard input (one a line)
// in FOLDER: the same names as a volume listing, on tmpfs, to compare with.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_names FOLDER < NAMES\n");
    return 2;
  }
  const std::string folder = argv[1];
  for (std::string name; std::getline(std::cin, name);) {
    const int fd = ::open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }
  return 0;
}
