/*
 * Turns an errno value into strerror's text, copied into the returned string.
 */
#include "platform/system_error.h"

#include <cstring>

namespace kestro {

std::string systemErrorText(int code) { return std::strerror(code); }

}  // namespace kestro
