// Trace and error lines on standard error. Each line goes out in one write,
// unbuffered, so the lines of concurrent callers do not tear each other.
#pragma once

#include <string>

namespace kestro {

void writeStandardError(const std::string& text);

}  // namespace kestro
