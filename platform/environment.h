// Setting an environment variable for this process and the processes it
// starts (such as its tag readers), for tests that point the drive map at a
// folder of their own.
#pragma once

#include <string>

namespace kestro {

void setEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace kestro
