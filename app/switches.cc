/*
 * Holds the table of switches and answers from it: which switch a spelling or an -o name means,
 * whose an -o option is, and what --help says of them. The command line reader looks entries up
 * here and stores values under their ids, and the help functions walk the same rows. The names
 * that belong to mounting itself are not in the table but in mountOptionUse.
 */
#include "app/switches.h"

#include "text/text.h"

namespace kestro {

// A row's value and valueMissing are both set or both null: the reader appends valueMissing to a
// refusal without testing it. --music and --mount have no -o name because the mount form takes
// them from SOURCE and MOUNTPOINT. Rows can change places without harm to the lookups, which
// compare names and never index by SwitchId.
const std::vector<Switch>& switches() {
  // Built at the first call and constant from then on, so the pointers the lookups return stay
  // valid.
  static const std::vector<Switch> table = {
      {SwitchId::kPlayable, "--playable", nullptr, nullptr, "playable",
       "listed files open as the music files they catalogue, instead of being read-only "
       "folders",
       nullptr},
      {SwitchId::kRefresh, "--refresh", nullptr, nullptr, "refresh",
       "bring a current catalogue up to date with the music folder before mounting", nullptr},
      {SwitchId::kWatch, "--watch", nullptr, nullptr, "watch",
       "as --refresh, then follow the music folder while mounted: files added, retagged, "
       "moved or deleted show on the volume within about a second",
       nullptr},
      {SwitchId::kAllFormats, "--all-formats", nullptr, nullptr, "all-formats",
       "also read the tags of FLAC, Ogg, MP4, WMA, APE and WAV INFO files (a catalogue built "
       "without it is rebuilt)",
       nullptr},
      {SwitchId::kTags, "--tags", nullptr, "LIST", "tags",
       "the tags that become folders, comma-separated, in this order, in place of "
       "title,album,artist,genre: these, albumartist, composer, year, grouping, or a name of "
       "your own (a TXXX frame, a field of that name); lower case letters, digits, - and _, at "
       "most 32 (in -o, separated by : instead); a catalogue built with others is read again "
       "with --refresh, else rebuilt",
       "a list of tags, such as title,album,artist,genre,year"},
      {SwitchId::kEachValue, "--each-value", nullptr, nullptr, "each-value",
       "each value of a tag that holds several (two genres, two artists) is a folder of its "
       "own, in place of the first alone",
       nullptr},
      {SwitchId::kGenreAsWritten, "--genre-as-written", nullptr, nullptr, "genre-as-written",
       "a genre that names no ID3v1 genre is recorded as written, in place of not at all",
       nullptr},
      {SwitchId::kMusic, "--music", nullptr, "DIR", nullptr,
       "the music folder, in place of c:\\test\\; its catalogue is then kept in the state "
       "folder, one per music folder, unless --catalogue names one",
       "a music folder"},
      {SwitchId::kMount, "--mount", nullptr, "DIR", nullptr,
       "where the volume appears, an empty folder, in place of the drive's; RootDirectory "
       "and DriveLetter are then not given",
       "a folder to mount at"},
      {SwitchId::kCatalogue, "--catalogue", nullptr, "FILE", "catalogue",
       "the catalogue file, in place of files.db in the working directory", "a file"},
      {SwitchId::kTrace, "--trace", nullptr, "FILE", "trace",
       "write the trace to FILE (- for standard error); with --music or --mount there is none "
       "unless asked for",
       "a file, or - for standard error"},
      {SwitchId::kValues, "--values", nullptr, "TAG", nullptr,
       "print each value of TAG (title, album, artist, genre, or one of --tags) in the catalogue "
       "and its number "
       "of files, then end: a value on the volume must be typed exactly as printed (a / or \\ "
       "in it as U+F02F or U+F05C)",
       "a tag, such as title, album, artist or genre"},
      {SwitchId::kHelp, "--help", "-h", nullptr, nullptr, "print this help and end", nullptr},
      {SwitchId::kVersion, "--version", nullptr, nullptr, nullptr, "print the version and end",
       nullptr},
  };
  return table;
}

// Only a whole match counts: "--play" and "--music=DIR" both give nullptr, and readCommandLine
// refuses them as unknown.
const Switch* switchNamed(std::string_view argument) {
  for (const Switch& candidate : switches()) {
    if (argument == candidate.name) return &candidate;
    if (candidate.alias != nullptr && argument == candidate.alias) return &candidate;
  }
  return nullptr;
}

const Switch* switchOfMountOption(std::string_view name) {
  for (const Switch& candidate : switches()) {
    // The null test comes first because comparing a string_view with a null pointer would read
    // through it. A row without an -o name is thus never found, and "-o music=DIR" is refused as
    // unknown.
    if (candidate.mountOption != nullptr && name == candidate.mountOption) return &candidate;
  }
  return nullptr;
}

namespace {

// substr stops at the end of a shorter text, so "x" against "x-" is a plain mismatch.
bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

// Judges the name alone, and the switch table is asked first. "catalogue=a.db" is kKestro, "ro"
// kTaken, "noatime" and "x-systemd.automount" kIgnored, "playble" kUnknown. takeMountOptions
// relies on kKestro meaning that switchOfMountOption finds the name.
MountOptionUse mountOptionUse(std::string_view option) {
  // Without "=", find gives npos and substr keeps the whole option.
  const std::string_view name = option.substr(0, option.find('='));
  if (switchOfMountOption(name) != nullptr) return MountOptionUse::kKestro;
  if (name == "allow_other" || name == "default_permissions" || name == "ro") {
    return MountOptionUse::kTaken;
  }
  // What mount(8) and fstab say of any file system: when and by whom it is
  // mounted, and flags a read-only volume of our own honours anyway.
  static const char* const kMountsOwn[] = {
      "rw",    "defaults", "auto",     "noauto", "user",      "nouser",  "users",
      "owner", "group",    "nofail",   "_netdev", "dev",      "nodev",   "suid",
      "nosuid", "exec",    "noexec",   "atime",  "noatime",   "relatime", "nodiratime",
      "sync",  "async",    "comment",  "nosymfollow",
  };
  for (const char* own : kMountsOwn) {
    // A value does not matter here, so "comment=disk" passes like "comment".
    if (name == own) return MountOptionUse::kIgnored;
  }
  if (startsWith(name, "x-")) return MountOptionUse::kIgnored;  // x-systemd.*, x-gvfs-*
  return MountOptionUse::kUnknown;
}

namespace {

// Where the help of each switch begins.
constexpr std::size_t kHelpColumn = 21;

}  // namespace

std::string switchesHelp() {
  std::string help;
  for (const Switch& entry : switches()) {
    std::string name = std::string("  ") + entry.name;
    if (entry.alias != nullptr) name += std::string(", ") + entry.alias;
    if (entry.value != nullptr) name += std::string(" ") + entry.value;
    // The longest label now, "  --genre-as-written", has 20 characters, one less than kHelpColumn;
    // a longer one calls for a look at that column.
    help += labelledLines(name, entry.help, kHelpColumn);
  }
  return help;
}

// Only the first part comes from the table, with entries such as "playable" and "tags=LIST".
std::string mountOptionsHelp() {
  std::string kestros;
  for (const Switch& entry : switches()) {
    if (entry.mountOption == nullptr) continue;
    if (!kestros.empty()) kestros += ", ";
    kestros += entry.mountOption;
    if (entry.value != nullptr) kestros += std::string("=") + entry.value;
  }
  // These names are written by hand and have to follow the lists in mountOptionUse when those
  // change.
  const std::string help = "the mount form's options, comma-separated: " + kestros +
                           " as their switches; allow_other, default_permissions and ro; the "
                           "mount's own (defaults, noauto, user, users, nofail, _netdev, "
                           "x-systemd.*, ...) are let pass, any other is refused";
  return labelledLines("  -o OPTIONS", help.c_str(), kHelpColumn);
}

}  // namespace kestro
