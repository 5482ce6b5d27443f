#include "platform/drive_map.h"

#include <cstdlib>

namespace kestro {

std::string driveMapRoot() {
  const char* configured = std::getenv("KESTRO_DRIVES");
  return configured != nullptr && *configured != '\0' ? configured : "drives";
}

std::optional<std::string> driveFolder(char16_t letter) {
  if (letter >= u'A' && letter <= u'Z') letter = static_cast<char16_t>(letter - u'A' + u'a');
  if (letter < u'a' || letter > u'z') return std::nullopt;
  return driveMapRoot() + "/" + static_cast<char>(letter) + ":";
}

std::optional<std::string> hostPathOf(const std::string& windowsPath) {
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
  auto folder = driveFolder(static_cast<unsigned char>(windowsPath[0]));
  if (!folder) return std::nullopt;
  std::string rest = windowsPath.substr(2);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
  return *folder + rest;
}

}  // namespace kestro
