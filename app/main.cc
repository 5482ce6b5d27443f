// kestro: catalogues the music folder by its ID3 tags and mounts a read-only
// volume whose paths are tag queries. With --playable, the volume's listed
// files open as the music files they catalogue.
#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/operations_table.h"
#include "catalogue/database_wrapper.h"
#include "platform/console.h"
#include "platform/dokan.h"
#include "text/text.h"
#include "views/unique_file_names.h"

namespace {

// Lives for the whole process, as the volume may read it until it is gone.
kestro::DOKAN_OPTIONS* dokanOptions = nullptr;

}  // namespace

int main(int argc, char** argv) {
  using namespace kestro;
  std::fputs("test", stdout);
  std::fflush(stdout);
  dokanOptions = new DOKAN_OPTIONS;
  // Taken out before the catalogue is opened, which it decides how to build.
  if (takeAllFormatsSwitch(argc, argv)) setTagFormats(TagFormats::kAll);
  DatabaseWrapper wrapper;
  if (!wrapper.ok()) {
    writeStandardError("kestro: " + wrapper.failure() + "\n");
    return 1;
  }
  const bool playable = takePlayableSwitch(argc, argv);
  if (argc < 3) {
    writeStandardError(kUsage);
    writeStandardError(kPlayableUsage);
    writeStandardError(kAllFormatsUsage);
    return -1;
  }
  std::memset(dokanOptions, 0, sizeof *dokanOptions);
  const std::u16string rootDirectory = rootDirectoryOf(argv[1]);
  std::printf("RootDirectory: %s\n", rootDirectoryEcho(rootDirectory).c_str());
  std::fflush(stdout);
  dokanOptions->DriveLetter = driveLetterOf(argv[2]);
  dokanOptions->ThreadCount = threadCountOf(argc, argv);
  dokanOptions->DebugMode = 1;
  wrapper.beginReading();
  if (playable) {
    dokanOptions->ListedFilesAreFiles = 1;
    dokanOptions->FilesMayChange = 1;
    indexFileNames();
  }
  const int result =
      DokanMain(dokanOptions, playable ? &kKestroPlayableOperations : &kKestroOperations);
  if (result != kDokanSuccess) {
    writeStandardError(formatString("kestro: the volume was not mounted (error %d)\n", result));
    return 1;
  }
  return 0;
}
