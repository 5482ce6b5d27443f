// The text of an error code as the system's file calls report it (errno on
// Linux, GetLastError() on Windows), which is what SQLite passes on as its
// "system errno" after a failed open or read.
#pragma once

#include <string>

namespace kestro {

std::string systemErrorText(int code);

}  // namespace kestro
