// Fuzzes the tag path query: the input is a volume path's bytes, listed
// against a small catalogue built once, in a temp folder, at start. The
// same bytes, taken as a tag value, must come back from their form in a
// path, which holds no separator.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "catalogue/database_wrapper.h"
#include "testing/id3_writer.h"
#include "text/text.h"
#include "views/tag_path_query.h"
#include "views/tag_value_paths.h"

namespace {

kestro::DatabaseWrapper* catalogue = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kestro-fuzz-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  std::filesystem::current_path(root);
  ::setenv("KESTRO_DRIVES", (root + "/drives").c_str(), 1);
  using kestro::testing::Id3v2Writer;
  const std::string music = root + "/drives/c:/test/";
  kestro::testing::writeFile(music + "a.mp3", Id3v2Writer(3).text("TIT2", "A").text("TPE1", "Foo").text("TCON", "(17)").bytes());
  kestro::testing::writeFile(music + "b.mp3", Id3v2Writer(4).text("TIT2", "x=y").text("TALB", "X").bytes());
  kestro::testing::writeFile(music + "sub/it's.mp3", Id3v2Writer(3).text("TIT2", "O'Brien").text("TPE1", "Foo").bytes());
  kestro::testing::writeFile(music + "c.txt", {'c'});
  kestro::testing::writeFile(music + "d.mp3",
                             Id3v2Writer(3).text("TPE1", "AC/DC").text("TIT2", "a\\b").bytes());
  // The catalogue's trace lines would drown the fuzzer's own output.
  const int standardError = ::dup(STDERR_FILENO);
  std::freopen("/dev/null", "w", stderr);
  catalogue = new kestro::DatabaseWrapper;  // lives as long as the process
  ::dup2(standardError, STDERR_FILENO);
  ::close(standardError);
  if (!catalogue->ok()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string inPath = kestro::valueInPath(path);
  if (inPath.find_first_of("/\\") != std::string::npos) __builtin_trap();
  if (kestro::valueFromPath(inPath) != path) __builtin_trap();
  kestro::TagPathQuery query(kestro::toNarrow(kestro::toWide(path)));
  std::size_t files = 0;
  for (std::string file = query.nextFile(); !file.empty(); file = query.nextFile()) ++files;
  if (files > 5) __builtin_trap();  // more files than the catalogue holds
  for (std::string tag = query.firstDirectory(); !tag.empty(); tag = query.nextDirectory()) {
    if (tag != "title" && tag != "album" && tag != "artist" && tag != "genre") __builtin_trap();
  }
  return 0;
}
