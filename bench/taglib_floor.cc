// The floor a rebuild is measured against: TagLib alone reading the title,
// album, artist and genre of every file below FOLDER, in one process, with
// nothing stored. Prints the number of files read. With --fileref, each file
// is opened through FileRef, which picks the format class by the file's
// name, as for a library of several formats.
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

int main(int argc, char** argv) {
  const bool fileRef = argc == 3 && std::strcmp(argv[1], "--fileref") == 0;
  if (argc != 2 && !fileRef) {
    std::fprintf(stderr, "usage: taglib_floor [--fileref] FOLDER\n");
    return 2;
  }
  long files = 0;
  std::size_t characters = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[argc - 1])) {
    if (!entry.is_regular_file()) continue;
    std::unique_ptr<TagLib::MPEG::File> mpeg;
    std::unique_ptr<TagLib::FileRef> reference;
    TagLib::Tag* tag = nullptr;
    if (fileRef) {
      reference = std::make_unique<TagLib::FileRef>(entry.path().c_str(), false);
      tag = reference->tag();
    } else {
      mpeg = std::make_unique<TagLib::MPEG::File>(entry.path().c_str(), false);
      tag = mpeg->tag();
    }
    if (tag != nullptr) {
      characters += tag->title().size() + tag->album().size() + tag->artist().size() +
                    tag->genre().size();
    }
    ++files;
  }
  std::printf("%ld files, %zu characters\n", files, characters);
  return 0;
}
