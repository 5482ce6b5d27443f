// Every switch kestro takes, in one table that the command line, --help,
// the bash completion (which reads --help) and the mount form's "-o"
// options are all made from, so they cannot drift apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestro {

enum class SwitchId {
  kPlayable,
  kRefresh,
  kAllFormats,
  kTags,
  kEachValue,
  kGenreAsWritten,
  kWatch,
  kMusic,
  kMount,
  kCatalogue,
  kTrace,
  kValues,
  kHelp,
  kVersion,
};

struct Switch {
  SwitchId id;
  const char* name;         // "--playable"
  const char* alias;        // another spelling ("-h"), or nullptr
  const char* value;        // what follows it ("DIR"), or nullptr when nothing does
  const char* mountOption;  // its name among "-o" options ("catalogue" for catalogue=FILE),
                            // or nullptr when the mount form has no such option
  const char* help;         // for --help: one or more sentences, wrapped there
  // The line that refuses it without its value: what must follow it.
  const char* valueMissing;
};

// In the order --help lists them.
const std::vector<Switch>& switches();

// The switch spelt exactly `argument`, or nullptr.
const Switch* switchNamed(std::string_view argument);

// The switch whose "-o" option is `name` (before any "="), or nullptr.
const Switch* switchOfMountOption(std::string_view name);

// The options of the mount form that belong to mounting rather than to
// kestro: taken (allow_other, default_permissions) or let pass (the ones
// mount(8) and fstab use), as other FUSE file systems do.
enum class MountOptionUse { kKestro, kTaken, kIgnored, kUnknown };
MountOptionUse mountOptionUse(std::string_view option);

// The lines of --help that list the switches, each name padded to one
// column and its help wrapped to 80 columns.
std::string switchesHelp();

// The lines of --help on the mount form's "-o" options.
std::string mountOptionsHelp();

}  // namespace kestro
