/*
 * Keeps the names of environment variables with a description of each, as text only: no variable
 * is read or set here.
 */
#include "platform/environment_variables.h"

namespace kestro {

const std::vector<EnvironmentVariable>& environmentVariables() {
  // Built once, on the first call, and kept until exit, so the reference returned stays valid.
  static const std::vector<EnvironmentVariable> table = {
      {"KESTRO_DRIVES", "a folder standing in for the drives, one folder per letter"},
      {"KESTRO_MUSIC", "the folder c:\\test\\ leads to instead (--music sets it)"},
      {"KESTRO_SHOWN_NAMES",
       "with --watch, names kept of the folders Explorer shows, to tell it which came, went or "
       "changed (default 100000); a folder past them is told only that it changed"},
      {"LOCALAPPDATA", "the folder that holds the state folder kestro"},
  };
  return table;
}

}  // namespace kestro
