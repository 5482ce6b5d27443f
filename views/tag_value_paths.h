// A tag value as a volume path holds it, after "tag=". A value may hold "/"
// or "\" ("AC/DC", genre 62 "Pop/Funk", "1/2"), which a path takes for a
// separator on Linux and on Windows alike. In a path each "/" stands as
// U+F02F and each "\" as U+F05C: U+F000 plus the character, the private-use
// scheme by which Cygwin and WSL write what a Windows name cannot hold, and
// U+F05C is what a host name's "\" already takes in the catalogue
// (platform/drive_map.h). A look-alike such as U+2215 would be a character
// that values really hold. A value that holds one of the characters
// taken back here (U+F02F, U+F05C, U+F080 to U+F0FF) has each of that
// character's three bytes stand as U+F000 plus the byte, as a host name's
// does, so that no two values share a form. Values in the catalogue are
// stored as read; only paths and what a person is shown to type use this
// form.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <string>

namespace kestro {

// The form of `value` that a path segment holds: without "/" or "\", and
// the same on every platform. Values that differ have forms that differ.
std::string valueInPath(const std::string& value);

// The value that `text`, the part of a path segment after "=", asks for:
// valueFromPath(valueInPath(v)) is v for every v.
std::string valueFromPath(const std::string& text);

}  // namespace kestro
