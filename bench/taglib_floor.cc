// The floor a rebuild is measured against: TagLib alone reading the title,
// album, artist and genre of every file below FOLDER, in one process, with
// nothing stored. Prints the number of files read.
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: taglib_floor FOLDER\n");
    return 2;
  }
  long files = 0;
  std::size_t characters = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    TagLib::MPEG::File file(entry.path().c_str(), false);
    if (TagLib::Tag* tag = file.tag()) {
      characters += tag->title().size() + tag->album().size() + tag->artist().size() +
                    tag->genre().size();
    }
    ++files;
  }
  std::printf("%ld files, %zu characters\n", files, characters);
  return 0;
}
