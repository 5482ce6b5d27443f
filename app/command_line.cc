#include "app/command_line.h"

#include <cctype>
#include <cstring>
#include <limits>

namespace kestro {

InformationSwitch informationSwitchOf(int argc, const char* const* argv) {
  int first = 1;
  if (argc > first && std::strcmp(argv[first], kPlayableSwitch) == 0) ++first;
  if (argc <= first) return InformationSwitch::none;
  const char* argument = argv[first];
  if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
    return InformationSwitch::help;
  }
  if (std::strcmp(argument, "--version") == 0) return InformationSwitch::version;
  return InformationSwitch::none;
}

std::optional<std::string> valuesSwitchOf(int argc, const char* const* argv) {
  if (argc < 2 || std::strcmp(argv[1], kValuesSwitch) != 0) return std::nullopt;
  return argc > 2 ? argv[2] : "";
}

namespace {

void takeOut(int& argc, char** argv, int at) {
  for (int i = at; i < argc; ++i) argv[i] = argv[i + 1];
  --argc;
}

bool isLeadingSwitch(const char* argument) {
  for (const char* known : {kPlayableSwitch, kRefreshSwitch, kAllFormatsSwitch, kWatchSwitch}) {
    if (std::strcmp(argument, known) == 0) return true;
  }
  return false;
}

// Takes `name` out when it is among the switches the command line starts
// with, in any order.
bool takeLeadingSwitch(int& argc, char** argv, const char* name) {
  for (int at = 1; at < argc && isLeadingSwitch(argv[at]); ++at) {
    if (std::strcmp(argv[at], name) == 0) {
      takeOut(argc, argv, at);
      return true;
    }
  }
  return false;
}

}  // namespace

bool takeRefreshSwitch(int& argc, char** argv) { return takeLeadingSwitch(argc, argv, kRefreshSwitch); }

bool takeAllFormatsSwitch(int& argc, char** argv) {
  return takeLeadingSwitch(argc, argv, kAllFormatsSwitch);
}

bool takeWatchSwitch(int& argc, char** argv) { return takeLeadingSwitch(argc, argv, kWatchSwitch); }

bool takePlayableSwitch(int& argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], kPlayableSwitch) != 0) return false;
  takeOut(argc, argv, 1);
  return true;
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
