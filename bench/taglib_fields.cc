// Prints what TagLib's FileRef reads from each file named: the file's name,
// then title, album, artist and genre, tab-separated; "-" for a field that
// is empty, "!" for a file FileRef cannot open. For bench/compare_readers.
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const TagLib::FileRef file(argv[i], false);
    std::printf("%s", argv[i]);
    if (file.isNull() || file.tag() == nullptr) {
      std::printf("\t!\t!\t!\t!\n");
      continue;
    }
    const TagLib::Tag* tag = file.tag();
    for (const TagLib::String& field : {tag->title(), tag->album(), tag->artist(), tag->genre()}) {
      std::printf("\t%s", field.isEmpty() ? "-" : field.to8Bit(true).c_str());
    }
    std::printf("\n");
  }
  return 0;
}
