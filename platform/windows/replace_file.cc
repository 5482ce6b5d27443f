#include "platform/replace_file.h"

#include <windows.h>

#include "platform/system_error.h"

namespace kestro {
namespace {

// Names are in the ANSI code page, which the manifest makes UTF-8.
std::wstring wideName(const std::string& name) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

}  // namespace

std::string replaceFile(const std::string& replacement, const std::string& target) {
  const std::wstring from = wideName(replacement);
  const std::wstring to = wideName(target);
  if (from.empty() || to.empty()) return "the name cannot be converted";
  // Unlike the C runtime's rename, this replaces an existing target.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return systemErrorText(static_cast<int>(::GetLastError()));
  }
  return "";
}

}  // namespace kestro
