/*
 * Passes kestro's code page conversions to the Windows calls of the same names, with char16_t in
 * place of wchar_t and bool in place of BOOL.
 */
#include "platform/code_page.h"

#include <windows.h>

namespace kestro {

// The pointer casts below rely on this: lengths and capacities count units, and are passed on
// unchanged.
static_assert(sizeof(char16_t) == sizeof(wchar_t), "UTF-16 units are wchar_t here");

int MultiByteToWideChar(unsigned codePage, std::uint32_t flags, const char* multiByte,
                        int multiByteLength, char16_t* wide, int wideCapacity) {
  return ::MultiByteToWideChar(codePage, flags, multiByte, multiByteLength,
                               reinterpret_cast<wchar_t*>(wide), wideCapacity);
}

int WideCharToMultiByte(unsigned codePage, std::uint32_t flags, const char16_t* wide,
                        int wideLength, char* multiByte, int multiByteCapacity,
                        const char* defaultChar, bool* usedDefaultChar) {
  // UTF-8 (the process's code page under its manifest) takes no default
  // character: the call would fail with one.
  const bool utf8 = ::GetACP() == CP_UTF8 && codePage == CP_ACP;
  BOOL used = FALSE;
  const int result = ::WideCharToMultiByte(
      codePage, flags, reinterpret_cast<const wchar_t*>(wide), wideLength, multiByte,
      multiByteCapacity, utf8 ? nullptr : defaultChar, utf8 ? nullptr : &used);
  // For CP_ACP under a UTF-8 code page the call was given no flag to set, so this reports false
  // even if characters were replaced.
  if (usedDefaultChar != nullptr) *usedDefaultChar = used != FALSE;
  return result;
}

}  // namespace kestro
