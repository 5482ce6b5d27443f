/*
 * Splits a Windows path under kMusicFolder into the host folder the environment names and the
 * remainder, ignoring the case of ASCII letters.
 */
#include <cstdlib>
#include <cstring>

#include "platform/drive_map.h"

namespace kestro {

std::optional<MusicFolderPath> musicFolderPathOf(const std::string& windowsPath) {
  const char* host = std::getenv(kMusicFolderVariable);
  if (host == nullptr || *host == '\0') return std::nullopt;
  // Without its last backslash, so that the folder itself matches too.
  const std::size_t length = std::strlen(kMusicFolder) - 1;
  if (windowsPath.size() < length) return std::nullopt;
  for (std::size_t i = 0; i < length; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Only the path's side is lowered, so kMusicFolder must itself be lower case.
    if (lower(windowsPath[i]) != kMusicFolder[i]) return std::nullopt;
  }
  // For the folder c:\test\, c:\test2 is refused here, while c:\test\a\b leaves a\b.
  if (windowsPath.size() > length && windowsPath[length] != '\\') return std::nullopt;
  return MusicFolderPath{host, windowsPath.size() > length ? windowsPath.substr(length + 1) : ""};
}

}  // namespace kestro
