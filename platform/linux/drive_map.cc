#include "platform/drive_map.h"

#include <cstdlib>
#include <utility>

namespace kestro {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when the byte
// there does not start one.
std::size_t validSequenceLength(const std::string& text, std::size_t at) {
  const auto byteAt = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned lead = byteAt(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (byteAt(at + 1) < low || byteAt(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byteAt(at + i) < 0x80 || byteAt(at + i) > 0xBF) return 0;
  }
  return length;
}

// A byte that is not part of a UTF-8 character stands as U+F000 plus the
// byte, as Cygwin has it (and as "\\" stands as U+F05C): every name is then
// UTF-8 text that leads back to the very bytes of the host name.
std::string strayByteCharacter(unsigned char byte) {
  const unsigned value = 0xF000u + byte;
  return {static_cast<char>(0xE0 | (value >> 12)), static_cast<char>(0x80 | ((value >> 6) & 0x3F)),
          static_cast<char>(0x80 | (value & 0x3F))};
}

}  // namespace

std::string driveMapRoot() {
  const char* configured = std::getenv("KESTRO_DRIVES");
  return configured != nullptr && *configured != '\0' ? configured : "drives";
}

std::optional<std::string> driveFolder(char16_t letter) {
  if (letter >= u'A' && letter <= u'Z') letter = static_cast<char16_t>(letter - u'A' + u'a');
  if (letter < u'a' || letter > u'z') return std::nullopt;
  return driveMapRoot() + "/" + static_cast<char>(letter) + ":";
}

// Whether the well-formed sequence at `at` is itself one of the stand-ins
// hostNameOf() takes back (U+F05C, U+F080 to U+F0FF): such a character of
// a host name must not stand for itself, or a name holding it and one
// holding the byte or backslash it stands for would become one name.
bool isStandInCharacter(const std::string& text, std::size_t at, std::size_t length) {
  if (length != 3 || static_cast<unsigned char>(text[at]) != 0xEF) return false;
  const unsigned value = ((static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6) |
                         (static_cast<unsigned char>(text[at + 2]) & 0x3Fu);
  const unsigned second = static_cast<unsigned char>(text[at + 1]);
  return second >= 0x80 && second <= 0x83 && (value == '\\' || value >= 0x80);
}

std::string windowsNameOf(const std::string& hostName) {
  std::string name;
  name.reserve(hostName.size());
  for (std::size_t at = 0; at < hostName.size();) {
    const unsigned char byte = static_cast<unsigned char>(hostName[at]);
    const std::size_t length = validSequenceLength(hostName, at);
    if (byte == '\\') {
      name += kWindowsBackslash;
    } else if (length != 0 && isStandInCharacter(hostName, at, length)) {
      // Its three bytes each stand as a stray byte does, so that they lead
      // back to it and to nothing else.
      for (std::size_t i = 0; i < length; ++i) {
        name += strayByteCharacter(static_cast<unsigned char>(hostName[at + i]));
      }
    } else if (length == 0) {
      name += strayByteCharacter(byte);
      at += 1;
      continue;
    } else {
      name.append(hostName, at, length);
    }
    at += length;
  }
  return name;
}

std::string hostNameOf(const std::string& windowsName) {
  std::string name;
  name.reserve(windowsName.size());
  for (std::size_t at = 0; at < windowsName.size();) {
    // U+F000 to U+F0FF are EF 80 80 to EF 83 BF.
    if (at + 2 < windowsName.size() && static_cast<unsigned char>(windowsName[at]) == 0xEF) {
      const unsigned char second = static_cast<unsigned char>(windowsName[at + 1]);
      const unsigned char third = static_cast<unsigned char>(windowsName[at + 2]);
      const unsigned value = ((second & 0x3Fu) << 6) | (third & 0x3Fu);
      if (second >= 0x80 && second <= 0x83 && third >= 0x80 && third <= 0xBF &&
          (value == '\\' || value >= 0x80)) {
        name.push_back(static_cast<char>(value));
        at += 3;
        continue;
      }
    }
    name.push_back(windowsName[at++]);
  }
  return name;
}

std::optional<std::string> hostPathOf(const std::string& windowsPath) {
  std::optional<std::string> folder;
  std::string rest;
  if (auto inMusic = musicFolderPathOf(windowsPath)) {
    folder = std::move(inMusic->hostFolder);
    rest = std::move(inMusic->rest);
    while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  } else {
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
    folder = driveFolder(static_cast<unsigned char>(windowsPath[0]));
    if (!folder) return std::nullopt;
    rest = windowsPath.substr(2);
  }
  // Separators first: a backslash that comes from a name is not one.
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  rest = hostNameOf(rest);
  if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
  return *folder + rest;
}

}  // namespace kestro
