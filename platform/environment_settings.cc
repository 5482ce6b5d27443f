/*
 * Reads a numeric setting from the environment, with a message and the fallback for text that is
 * not a plain decimal number.
 */
#include <cerrno>
#include <cstdlib>

#include "platform/console.h"
#include "platform/environment.h"

namespace kestro {

std::size_t wholeNumberSetting(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(text, &end, 10);
  // strtoull would skip leading blanks and turn "-1" into a huge number, so the first character
  // must be a digit; errno catches overflow.
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0) {
    writeStandardError(std::string("kestro: ignoring ") + name + "=" + text + ": not a whole number\n");
    return fallback;
  }
  return static_cast<std::size_t>(number);
}

}  // namespace kestro
