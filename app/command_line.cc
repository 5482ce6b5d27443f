#include "app/command_line.h"

#include <cctype>
#include <limits>
#include <string_view>

namespace kestro {

const std::string& CommandLine::valueOf(SwitchId id) const {
  static const std::string kNone;
  const auto found = given.find(id);
  return found == given.end() ? kNone : found->second;
}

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
    const Switch* known = switchNamed(argument);
    if (known == nullptr) {
      // A single dash is no switch of ours: "-5" is a thread count and
      // "-help" a root directory, as ever.
      if (argument.substr(0, 2) == "--") {
        line.refusal = "unknown switch " + std::string(argument) + "; kestro --help lists them";
      }
      break;
    }
    if (line.has(known->id)) {
      line.refusal = std::string(known->name) + " is given twice";
      break;
    }
    if (known->value == nullptr) {
      line.given[known->id];
      ++at;
      continue;
    }
    if (at + 1 >= argc) {
      line.refusal = std::string(known->name) + " needs " + known->valueMissing;
      break;
    }
    line.given[known->id] = argv[at + 1];
    at += 2;
  }
  for (; at < argc; ++at) line.arguments.push_back(argv[at]);
  line.arguments.push_back(nullptr);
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
    if (value > kLimit + 1) value = kLimit + 1;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value > kLimit ? kLimit : value);
}

}  // namespace kestro
