/*
 * Turns a Windows error code into the system's message, without its trailing line breaks, spaces
 * and full stops.
 */
#include "platform/system_error.h"

#include <windows.h>

namespace kestro {

std::string systemErrorText(int code) {
  char text[256] = {};
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string described(text, length);
  while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                described.back() == ' ' || described.back() == '.')) {
    described.pop_back();
  }
  // With no message found, length is 0 and the number is shown, as in "error 12345".
  return described.empty() ? "error " + std::to_string(code) : described;
}

}  // namespace kestro
