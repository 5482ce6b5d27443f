#include <vector>

#include "platform/c_runtime.h"
#include "text/text.h"

namespace kestro {

std::string formatString(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string result = formatStringV(format, arguments);
  va_end(arguments);
  return result;
}

std::string formatStringV(const char* format, va_list arguments) {
  if (format == nullptr) return {};
  std::size_t capacity = 256;
  for (;;) {
    // One byte more than the limit, zero-filled, so that a text of exactly
    // `capacity` bytes (which the formatter leaves unterminated) still ends.
    std::vector<char> buffer(capacity + 1, '\0');
    va_list attempt;
    va_copy(attempt, arguments);
    const int written = _vsnprintf(buffer.data(), capacity, format, attempt);
    va_end(attempt);
    if (written != -1) return std::string(buffer.data());
    capacity *= 2;
  }
}

}  // namespace kestro
