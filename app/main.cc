// app/: the program: its command line, its help and the volume's operations table.
//
// kestro: catalogues the music folder by its ID3 tags and mounts a read-only
// volume whose paths are tag queries. With --playable, the volume's listed
// files open as the music files they catalogue; with --refresh, a current
// catalogue is first brought up to date with the music folder, and with
// --watch it also follows the music folder while mounted; --help,
// --version and --values only print.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/help_text.h"
#include "app/operations_table.h"
#include "app/reused_catalogue_notice.h"
#include "app/user_folders.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/database_wrapper.h"
#include "catalogue/follow/catalogue_follower.h"
#include "catalogue/recorded_tags.h"
#include "catalogue/tag_values.h"
#include "platform/background.h"
#include "platform/console.h"
#include "platform/dokan.h"
#include "platform/environment.h"
#include "views/tag_value_paths.h"
#include "views/unique_file_names.h"
#include "volume/catalogue_changes.h"

namespace {

// Lives for the whole process, as the volume may read it until it is gone.
kestro::DOKAN_OPTIONS* dokanOptions = nullptr;

// "kestro --values TAG": each value of the tag and its number of files, a
// line each, "value<TAB>files", the value as a path holds it (so that it
// can be copied into one), in byte order of what is printed.
int printTagValues(const std::string& tag) {
  using namespace kestro;
  const TagValues values = tagValuesOf(catalogueFile(), tag);
  if (tag.empty()) {
    // Which tags there are to ask for, where the catalogue can say.
    writeStandardError(values.problem.empty() || values.problem.find("(the tags there are") == std::string::npos
                           ? "kestro: --values needs a tag: title, album, artist or genre\n"
                           : "kestro: --values needs a tag " + values.problem.substr(values.problem.find('(')) + "\n");
    return 2;
  }
  if (!values.problem.empty()) {
    writeStandardError("kestro: " + values.problem + "\n");
    return 1;
  }
  std::vector<TagValue> shown;
  shown.reserve(values.values.size());
  for (const TagValue& value : values.values) {
    shown.push_back({valueInPath(value.value), value.files});
  }
  // A stand-in sorts elsewhere than the character it stands for.
  std::sort(shown.begin(), shown.end(),
            [](const TagValue& a, const TagValue& b) { return a.value < b.value; });
  std::string text;
  for (const TagValue& value : shown) {
    text += value.value + "\t" + std::to_string(value.files) + "\n";
  }
  return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestro;
  // Before anything else: a command line that cannot be run, or one that
  // asks for help or the version, must leave the working directory as it
  // was, without a catalogue or a trace.
  const CommandLine line = readCommandLine(argc, argv);
  if (!line.refusal.empty()) {
    writeStandardError("kestro: " + line.refusal + "\n");
    return 2;
  }
  if (line.has(SwitchId::kHelp) || line.has(SwitchId::kVersion)) {
    const std::string text = line.has(SwitchId::kHelp) ? helpText() : versionText();
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? 0 : 1;
  }
  if (line.has(SwitchId::kValues)) {
    const UserFolders folders = useUserFolders(line, false);
    if (!folders.refusal.empty()) {
      writeStandardError("kestro: " + folders.refusal + "\n");
      return 2;
    }
    return printTagValues(line.valueOf(SwitchId::kValues));
  }
  const UserFolders folders = useUserFolders(line, true);
  if (!folders.refusal.empty()) {
    writeStandardError("kestro: " + folders.refusal + "\n");
    return 2;
  }
  if (line.mountForm) {
    for (const std::string& option : line.mountOptions) {
      if (option == "allow_other") setEnvironmentVariable("KESTRO_ALLOW_OTHER", "1");
    }
    // As mount(8) expects: it returns once the volume is up.
    goOnInBackgroundOnceMounted();
  }
  // At a place of the user's own there is no drive to greet or root to echo.
  const bool atDrive = !line.has(SwitchId::kMount);
  if (atDrive) {
    std::fputs("test", stdout);
    std::fflush(stdout);
  }
  dokanOptions = new DOKAN_OPTIONS;
  TagReading reading;
  if (line.has(SwitchId::kAllFormats)) reading.formats = TagFormats::kAll;
  if (line.has(SwitchId::kTags)) reading.tags = *tagListOf(line.valueOf(SwitchId::kTags), nullptr);
  reading.eachValue = line.has(SwitchId::kEachValue);
  reading.genreAsWritten = line.has(SwitchId::kGenreAsWritten);
  setTagReading(reading);
  const bool refresh = line.has(SwitchId::kRefresh);
  const bool watch = line.has(SwitchId::kWatch);
  DatabaseWrapper wrapper(refresh || watch ? CurrentCatalogue::kRefresh : CurrentCatalogue::kUse);
  if (!wrapper.ok()) {
    writeStandardError("kestro: " + wrapper.failure() + "\n");
    return 1;
  }
  // Said only to a person: a trace that goes to a file stays as it was.
  if (wrapper.reused() && standardErrorIsTerminal()) writeStandardError(reusedCatalogueNotice());
  const bool playable = line.has(SwitchId::kPlayable);
  const int argumentCount = line.argumentCount();
  char* const* arguments = line.arguments.data();
  if (atDrive && argumentCount < 3) {
    writeStandardError(kUsage);
    writeStandardError(kPlayableUsage);
    writeStandardError(kRefreshUsage);
    writeStandardError(kAllFormatsUsage);
    writeStandardError(kWatchUsage);
    return -1;
  }
  std::memset(dokanOptions, 0, sizeof *dokanOptions);
  if (atDrive) {
    const std::u16string rootDirectory = rootDirectoryOf(arguments[1]);
    std::printf("RootDirectory: %s\n", rootDirectoryEcho(rootDirectory).c_str());
    std::fflush(stdout);
    dokanOptions->DriveLetter = driveLetterOf(arguments[2]);
    dokanOptions->ThreadCount = threadCountOf(argumentCount, arguments);
  } else {
    dokanOptions->MountPoint = folders.mountPoint.c_str();
    dokanOptions->ThreadCount = 0;  // the library's own pool: file managers ask in parallel
  }
  dokanOptions->DebugMode = 1;
  wrapper.beginReading(watch);
  if (playable) {
    dokanOptions->ListedFilesAreFiles = 1;
    dokanOptions->FilesMayChange = 1;
    indexFileNames();
  }
  std::optional<CatalogueFollower> follower;
  if (watch) {
    dokanOptions->ListingsMayChange = 1;
    follower.emplace(wrapper.fullFileName(), [playable](const std::vector<ChangedFile>& changed) {
      showCatalogueChanges(changed, playable);
    });
    follower->start();
  }
  const int result =
      DokanMain(dokanOptions, playable ? &kKestroPlayableOperations : &kKestroOperations);
  follower.reset();
  // DokanMain has said why in one line of its own; another would only
  // repeat it with a number.
  return result == kDokanSuccess ? 0 : 1;
}
