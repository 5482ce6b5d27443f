#include "platform/drive_map.h"

#include <cstdlib>

namespace kestro {

namespace {

constexpr std::string_view kHostBackslash = "\\";

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string driveMapRoot() {
  const char* configured = std::getenv("KESTRO_DRIVES");
  return configured != nullptr && *configured != '\0' ? configured : "drives";
}

std::optional<std::string> driveFolder(char16_t letter) {
  if (letter >= u'A' && letter <= u'Z') letter = static_cast<char16_t>(letter - u'A' + u'a');
  if (letter < u'a' || letter > u'z') return std::nullopt;
  return driveMapRoot() + "/" + static_cast<char>(letter) + ":";
}

std::string windowsNameOf(const std::string& hostName) {
  return replaceAll(hostName, kHostBackslash, kWindowsBackslash);
}

std::string hostNameOf(const std::string& windowsName) {
  return replaceAll(windowsName, kWindowsBackslash, kHostBackslash);
}

std::optional<std::string> hostPathOf(const std::string& windowsPath) {
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
  auto folder = driveFolder(static_cast<unsigned char>(windowsPath[0]));
  if (!folder) return std::nullopt;
  std::string rest = windowsPath.substr(2);
  // Separators first: a backslash that comes from a name is not one.
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  rest = hostNameOf(rest);
  if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
  return *folder + rest;
}

}  // namespace kestro
