// Every environment variable kestro reads on this platform, in one table
// that --help prints (and the manual page is checked against), so that a
// variable read is never one the user cannot find.
#pragma once

#include <string>
#include <vector>

namespace kestro {

struct EnvironmentVariable {
  const char* name;
  const char* help;  // one or more sentences, wrapped by --help
};

// The backing's own table.
const std::vector<EnvironmentVariable>& environmentVariables();

}  // namespace kestro
