// The environment of this process: settings read from it, and variables
// set for it and the processes it starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kestro {

// For tests that point the drive map at a folder of their own: seen by
// this process and the processes it starts (such as its tag readers).
void setEnvironmentVariable(const std::string& name, const std::string& value);

// The whole number that variable `name` holds, or `fallback` when it is
// unset or empty; anything else is said in a line
// ("kestro: ignoring NAME=...: not a whole number") and `fallback` taken.
std::size_t wholeNumberSetting(const char* name, std::size_t fallback);

// The folder where this user's programs keep what they keep between runs:
// $XDG_STATE_HOME (when absolute), else ~/.local/state on Linux;
// %LOCALAPPDATA% on Windows. Nothing when the environment names no home.
std::optional<std::string> userStateFolder();

}  // namespace kestro
