#include "app/user_folders.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "catalogue/catalogue_file.h"
#include "platform/console.h"
#include "platform/dokan.h"
#include "platform/drive_map.h"
#include "platform/environment.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// The whole path, without a last separator and without "." and "..", so
// that one folder written two ways is one folder. Links are left as they
// are: a link that is pointed elsewhere is followed where it then leads.
std::string absoluteOf(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(fs::u8path(path), error);
  if (error) absolute = fs::u8path(path);
  absolute = absolute.lexically_normal();
  std::string text = absolute.u8string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\') &&
         absolute.root_path().u8string() != text) {
    text.pop_back();
  }
  return text;
}

// What is wrong with `folder` as the music folder, or "".
std::string unusableMusicFolder(const std::string& folder) {
  std::error_code error;
  const fs::file_status status = fs::status(fs::u8path(folder), error);
  if (status.type() == fs::file_type::not_found) return "it does not exist";
  if (error) return error.message();
  if (status.type() != fs::file_type::directory) return "it is not a folder";
  return "";
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

std::string catalogueForMusicFolder(const std::string& stateFolder, const std::string& musicFolder) {
  // The last name says to a person which music folder it is; the hash
  // keeps two folders of one name apart.
  std::string name = fs::u8path(musicFolder).filename().u8string();
  std::string readable;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (readable.size() < 40) readable.push_back(plain ? c : '_');
  }
  if (readable.empty() || readable.find_first_not_of('.') == std::string::npos) readable = "music";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(musicFolder)));
  const fs::path folder = fs::u8path(stateFolder) / "kestro" / (readable + "-" + hash);
  return (folder / kDefaultCatalogueFile).u8string();
}

UserFolders useUserFolders(const CommandLine& line, bool forVolume) {
  UserFolders folders;
  std::string musicFolder;
  if (line.has(SwitchId::kMusic)) {
    musicFolder = absoluteOf(line.valueOf(SwitchId::kMusic));
    const std::string problem = unusableMusicFolder(musicFolder);
    if (!problem.empty()) {
      folders.refusal = "the music folder " + line.valueOf(SwitchId::kMusic) + " cannot be used: " + problem;
      return folders;
    }
  }
  if (forVolume && line.has(SwitchId::kMount)) {
    folders.mountPoint = absoluteOf(line.valueOf(SwitchId::kMount));
    const std::string problem = unusableMountPoint(folders.mountPoint);
    if (!problem.empty()) {
      folders.refusal = "cannot mount at " + line.valueOf(SwitchId::kMount) + ": " + problem;
      return folders;
    }
  }
  std::string catalogue;
  if (line.has(SwitchId::kCatalogue)) {
    catalogue = absoluteOf(line.valueOf(SwitchId::kCatalogue));
  } else if (!musicFolder.empty()) {
    const auto state = userStateFolder();
    if (!state) {
      folders.refusal = "no home folder to keep the catalogue in: name one with --catalogue FILE";
      return folders;
    }
    catalogue = catalogueForMusicFolder(*state, musicFolder);
  }
  if (!catalogue.empty() && forVolume) {
    std::error_code error;
    const fs::path folder = fs::u8path(catalogue).parent_path();
    const bool made = fs::create_directories(folder, error);
    if (error) {
      folders.refusal = "cannot make the catalogue's folder " + folder.u8string() + ": " + error.message();
      return folders;
    }
    // What the catalogue holds is the user's own: the names of their files.
    if (made) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  }
  if (forVolume && line.has(SwitchId::kTrace)) {
    const std::string& trace = line.valueOf(SwitchId::kTrace);
    if (trace != "-") {
      const std::string problem = sendTraceToFile(absoluteOf(trace));
      if (!problem.empty()) {
        folders.refusal = "cannot write the trace to " + trace + ": " + problem;
        return folders;
      }
    }
  } else if (forVolume && (line.has(SwitchId::kMusic) || line.has(SwitchId::kMount))) {
    // A user's own form of the command line is quiet unless asked.
    sendTraceNowhere();
  }
  if (!musicFolder.empty()) setEnvironmentVariable(kMusicFolderVariable, musicFolder);
  if (!catalogue.empty()) setCatalogueFile(catalogue);
  return folders;
}

}  // namespace kestro
