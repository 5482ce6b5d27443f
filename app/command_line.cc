/*
 * Splits argv into the switches given, with their values, and the arguments left over.
 * readCommandLine walks argv with one index: leading switches first, then whatever follows, then
 * the checks that need the whole line. A problem is stored in refusal, and the later checks run
 * only while that is empty, so a caller must look at it before using the other fields.
 */
#include "app/command_line.h"

#include <cctype>
#include <limits>
#include <string_view>
#include <utility>

#include "tags/tag_reading.h"

namespace kestro {

// An absent switch and one without a value both give "", so has() is what tells them apart.
const std::string& CommandLine::valueOf(SwitchId id) const {
  static const std::string kNone;
  const auto found = given.find(id);
  return found == given.end() ? kNone : found->second;
}

namespace {

// Gives switch `known` its value, unless it has one already.
bool give(CommandLine& line, const Switch& known, std::string value) {
  if (line.has(known.id)) {
    line.refusal = std::string(known.name) + " is given twice";
    return false;
  }
  line.given[known.id] = std::move(value);
  return true;
}

// Adds to what an earlier -o gave and stops at the first refusal. "ro,,catalogue=a=b" keeps ro,
// skips the empty option and gives --catalogue the value "a=b", as only the first "=" splits.
void takeMountOptions(CommandLine& line, std::string_view options) {
  line.mountForm = true;
  while (!options.empty()) {
    const std::size_t comma = options.find(',');
    const std::string_view option = options.substr(0, comma);
    // At the last option comma is npos, and npos + 1 wraps to 0: without the test that option
    // would be read for ever.
    options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
    if (option.empty()) continue;
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    switch (mountOptionUse(option)) {
      case MountOptionUse::kKestro: {
        const Switch& known = *switchOfMountOption(name);
        const bool valued = equals != std::string_view::npos;
        if (valued != (known.value != nullptr)) {
          line.refusal = "the mount option " + std::string(name) +
                         (valued ? " takes no value" : std::string(" needs ") + known.valueMissing);
          return;
        }
        if (!give(line, known, valued ? std::string(option.substr(equals + 1)) : "")) return;
        break;
      }
      case MountOptionUse::kTaken:
        line.mountOptions.emplace_back(option);
        break;
      case MountOptionUse::kIgnored:
        break;
      case MountOptionUse::kUnknown:
        line.refusal = "unknown mount option " + std::string(option) + "; kestro --help lists them";
        return;
    }
  }
}

// The null pointer is already in place, so a count of 3 is program, source and mount point. A
// --music or --mount beside -o is refused by give as a second one.
void takeSourceAndMountPoint(CommandLine& line) {
  if (line.argumentCount() != 3) {
    line.refusal = "with -o, kestro takes a music folder and a mount point: kestro SOURCE "
                   "MOUNTPOINT -o OPTIONS";
    return;
  }
  if (give(line, *switchNamed("--music"), line.arguments[1]) &&
      give(line, *switchNamed("--mount"), line.arguments[2])) {
    // resize drops the old null pointer too, and argumentCount subtracts one for it, so it must go
    // back. The count is then 1, as the --mount check in readCommandLine requires.
    line.arguments.resize(1);
    line.arguments.push_back(nullptr);
  }
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv) {
  CommandLine line;
  line.arguments.push_back(argc > 0 ? argv[0] : nullptr);
  int at = 1;
  while (at < argc) {
    const std::string_view argument = argv[at];
    if (argument == "--") {
      ++at;
      break;
    }
    if (argument == "-o") {
      if (at + 1 >= argc) {
        line.refusal = "-o needs mount options";
        break;
      }
      takeMountOptions(line, argv[at + 1]);
      if (!line.refusal.empty()) break;
      at += 2;
      continue;
    }
    const Switch* known = switchNamed(argument);
    if (known == nullptr) {
      // A single dash is no switch of ours: "-5" is a thread count and
      // "-help" a root directory, as ever.
      if (argument.substr(0, 2) == "--") {
        line.refusal = "unknown switch " + std::string(argument) + "; kestro --help lists them";
      }
      break;
    }
    if (known->value == nullptr) {
      if (!give(line, *known, "")) break;
      ++at;
      continue;
    }
    if (at + 1 >= argc) {
      line.refusal = std::string(known->name) + " needs " + known->valueMissing;
      break;
    }
    // The next argument is the value whatever it looks like: "--music --refresh" names a folder
    // "--refresh".
    if (!give(line, *known, argv[at + 1])) break;
    at += 2;
  }
  // Runs after a refusal too. Here -o counts only while exactly three entries are held, so a
  // second pair right after the first is read as well.
  for (; at < argc; ++at) {
    // mount(8) puts the options after the source and the mount point.
    if (line.refusal.empty() && line.arguments.size() == 3 && std::string_view(argv[at]) == "-o") {
      if (at + 1 >= argc) {
        line.refusal = "-o needs mount options";
      } else {
        takeMountOptions(line, argv[at + 1]);
      }
      ++at;
      continue;
    }
    line.arguments.push_back(argv[at]);
  }
  line.arguments.push_back(nullptr);
  if (line.refusal.empty() && line.mountForm) takeSourceAndMountPoint(line);
  // main dereferences the list made from this text without a test, so a bad one must be refused
  // here.
  if (line.refusal.empty() && line.has(SwitchId::kTags)) {
    std::string problem;
    if (!tagListOf(line.valueOf(SwitchId::kTags), &problem)) line.refusal = problem;
  }
  if (line.refusal.empty() && line.has(SwitchId::kMount) && line.argumentCount() > 1) {
    line.refusal = std::string("with --mount there is no RootDirectory or DriveLetter: ") +
                   line.arguments[1] + " is one too many";
  }
  return line;
}

std::u16string rootDirectoryOf(const char* argument) {
  constexpr std::size_t kCapacity = 259;
  std::u16string root;
  for (const char* c = argument; *c != '\0' && root.size() < kCapacity; ++c) {
    // Through unsigned char, since plain char may be signed: byte 0xE9 must become 0x00E9, not
    // 0xFFE9.
    root.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  }
  return root;
}

std::string rootDirectoryEcho(const std::u16string& rootDirectory) {
  std::string echo;
  for (const char16_t unit : rootDirectory) {
    echo.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
  }
  return echo;
}

char16_t driveLetterOf(const char* argument) {
  return static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(argument[0])));
}

std::int32_t threadCountOf(int argc, const char* const* argv) {
  if (argc != 4) return 1;
  const char* c = argv[3];
  while (std::isspace(static_cast<unsigned char>(*c))) ++c;
  bool negative = false;
  if (*c == '+' || *c == '-') negative = *c++ == '-';
  long long value = 0;
  constexpr long long kLimit = std::numeric_limits<std::int32_t>::max();
  for (; *c >= '0' && *c <= '9'; ++c) {
    value = value * 10 + (*c - '0');
    // Held at 2147483648 so that further digits cannot overflow. "3000000000" then ends as
    // 2147483647, and "-3000000000" as -2147483648, whose magnitude is one larger.
    if (value > kLimit + 1) value = kLimit + 1;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value > kLimit ? kLimit : value);
}

}  // namespace kestro
