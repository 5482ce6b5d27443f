#include "platform/environment.h"

#include <cstdlib>

namespace kestro {

void setEnvironmentVariable(const std::string& name, const std::string& value) {
  // The runtime's copy (getenv) and the process's (inherited by the
  // processes it starts) are both set.
  ::_putenv_s(name.c_str(), value.c_str());
}

std::optional<std::string> userStateFolder() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || *local == '\0') return std::nullopt;
  return std::string(local);
}

}  // namespace kestro
