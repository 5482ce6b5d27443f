// The folders a user names on the command line in place of the fixed ones:
// the music folder (--music), where the volume appears (--mount), the
// catalogue (--catalogue, or one per music folder in the user's state
// folder) and the trace (--trace). Checked and put in place before the
// catalogue is opened; a bad one is refused before anything is made.
#pragma once

#include <string>

#include "app/command_line.h"

namespace kestro {

struct UserFolders {
  // One line for the user, without "kestro: " and the line end, when a
  // folder cannot be used; then nothing was made or changed.
  std::string refusal;
  // Where the volume appears (absolute), when --mount names it.
  std::string mountPoint;
};

// `forVolume`: the folders are for mounting, so the catalogue's folder is
// made when missing; otherwise (--values) nothing is made.
UserFolders useUserFolders(const CommandLine& line, bool forVolume);

// The catalogue kept for `musicFolder` (absolute) below `stateFolder`: a
// folder of its own per music folder, named by the music folder's last
// name and a hash of its whole path, holding files.db.
std::string catalogueForMusicFolder(const std::string& stateFolder, const std::string& musicFolder);

}  // namespace kestro
