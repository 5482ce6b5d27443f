#include "platform/environment.h"

#include <cstdlib>

namespace kestro {

void setEnvironmentVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace kestro
