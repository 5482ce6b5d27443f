#include "platform/environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kestro {

void setEnvironmentVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::optional<std::string> userStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative one is invalid and to be ignored, as the XDG rules say.
  if (state != nullptr && state[0] == '/') return std::string(state);
  // A HOME that is another user's is not ours to write in: mount(8) starts
  // a user's fstab mount with root's HOME, for one.
  const char* home = std::getenv("HOME");
  struct stat homeInfo;
  if (home != nullptr && home[0] == '/' &&
      (::stat(home, &homeInfo) != 0 || homeInfo.st_uid == ::getuid())) {
    return std::string(home) + "/.local/state";
  }
  const passwd* user = ::getpwuid(::getuid());
  if (user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/') {
    return std::string(user->pw_dir) + "/.local/state";
  }
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state";
  return std::nullopt;
}

}  // namespace kestro
