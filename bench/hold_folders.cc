// Holds COUNT handles of one volume folder open, each having read a first
// part of its listing, as programs that opened a folder and stopped reading
// do; prints "held" once all are open and holds them until its standard
// input closes.
//   hold_folders FOLDER COUNT
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_folders FOLDER COUNT\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  std::vector<DIR*> held;
  for (int i = 0; i < count; ++i) {
    DIR* folder = ::opendir(argv[1]);
    if (folder == nullptr) {
      std::perror("opendir");
      return 1;
    }
    // A first read, so the volume is asked for the listing.
    ::readdir(folder);
    held.push_back(folder);
  }
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  for (DIR* folder : held) ::closedir(folder);
  return 0;
}
