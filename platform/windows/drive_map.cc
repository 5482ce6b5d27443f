#include "platform/drive_map.h"

#include <cstdlib>
#include <utility>

namespace kestro {

// Without KESTRO_DRIVES a drive is the real one. With it, drive C is the
// folder "c" in the named folder (a colon cannot be part of a name here).
std::string driveMapRoot() {
  const char* configured = std::getenv("KESTRO_DRIVES");
  return configured != nullptr ? configured : "";
}

std::optional<std::string> driveFolder(char16_t letter) {
  if (letter >= u'A' && letter <= u'Z') letter = static_cast<char16_t>(letter - u'A' + u'a');
  if (letter < u'a' || letter > u'z') return std::nullopt;
  const std::string root = driveMapRoot();
  if (root.empty()) return std::string(1, static_cast<char>(letter)) + ":";
  return root + "\\" + static_cast<char>(letter);
}

// Windows names cannot hold a backslash, so they need no stand-in for one.
std::string windowsNameOf(const std::string& hostName) { return hostName; }
std::string hostNameOf(const std::string& windowsName) { return windowsName; }

std::optional<std::string> hostPathOf(const std::string& windowsPath) {
  std::optional<std::string> folder;
  std::string rest;
  if (auto inMusic = musicFolderPathOf(windowsPath)) {
    folder = std::move(inMusic->hostFolder);
    rest = std::move(inMusic->rest);
    while (folder->size() > 3 && (folder->back() == '\\' || folder->back() == '/')) folder->pop_back();
  } else {
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
    folder = driveFolder(static_cast<unsigned char>(windowsPath[0]));
    if (!folder) return std::nullopt;
    rest = windowsPath.substr(2);
  }
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  if (rest.empty() || rest[0] != '\\') rest.insert(rest.begin(), '\\');
  return *folder + rest;
}

}  // namespace kestro
