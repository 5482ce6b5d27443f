/*
 * Checks that valueInPath() turns a tag value into a form that can stand as one path component,
 * and that valueFromPath() turns that form back into the same value. A separator becomes a
 * private-use character, and a value that already holds such a character has it spelled out byte
 * by byte, so the two stay apart. The first test pins exact forms; the second looks only for
 * collisions and the way back.
 */
#include "views/tag_value_paths.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kestro {
namespace {

// U+F02F, U+F05C and the byte stand-ins in UTF-8.
constexpr const char* kSlash = "\xEF\x80\xAF";
constexpr const char* kBackslash = "\xEF\x81\x9C";
// Encodes U+F000 plus the byte, which lies between U+F000 and U+F0FF and so takes three UTF-8
// bytes. For 0xE9 the value is 0xF0E9, giving EF 83 A9.
std::string byteStandIn(unsigned char byte) {
  const unsigned value = 0xF000u + byte;
  return {static_cast<char>(0xE0 | (value >> 12)), static_cast<char>(0x80 | ((value >> 6) & 0x3F)),
          static_cast<char>(0x80 | (value & 0x3F))};
}
std::string bytesStandingIn(const std::string& character) {
  std::string text;
  for (char c : character) text += byteStandIn(static_cast<unsigned char>(c));
  return text;
}

TEST(TagValuePathsTest, SeparatorsAndStandInsOfAValueTakeAFormThatLeadsBackToIt) {
  struct Case {
    const char* name;
    std::string value;
    std::string inPath;
  };
  const std::string s = kSlash, b = kBackslash;
  const Case cases[] = {
      {"a plain value stays", "Nordlys", "Nordlys"},
      {"'=', spaces and other letters stay", "a=b c\xC3\xA9", "a=b c\xC3\xA9"},
      {"the empty value stays", "", ""},
      {"a slash", "AC/DC", "AC" + s + "DC"},
      {"a backslash", "AC\\DC", "AC" + b + "DC"},
      {"both, and runs of them", "/a//b\\\\c/\\", s + "a" + s + s + "b" + b + b + "c" + s + b},
      {"U+F02F itself, byte by byte", "AC" + s + "DC", "AC" + bytesStandingIn(s) + "DC"},
      {"U+F05C itself, byte by byte", "AC" + b + "DC", "AC" + bytesStandingIn(b) + "DC"},
      {"a byte stand-in itself", "caf" + byteStandIn(0xE9),
       "caf" + bytesStandingIn(byteStandIn(0xE9))},
      {"a slash beside its own stand-in", "/" + s, s + bytesStandingIn(s)},
      // Private-use characters that stand for nothing are themselves.
      {"U+F000 and U+F07F", "\xEF\x80\x80\xEF\x81\xBF", "\xEF\x80\x80\xEF\x81\xBF"},
      {"bytes that are not UTF-8 stay", "\xEF\x80/\xFF", "\xEF\x80" + s + "\xFF"},
  };
  std::set<std::string> forms;
  for (const Case& c : cases) {
    const std::string form = valueInPath(c.value);
    EXPECT_EQ(form, c.inPath) << c.name;
    // A separator left in the form would split the value into two path components.
    EXPECT_EQ(form.find_first_of("/\\"), std::string::npos) << c.name;
    EXPECT_EQ(valueFromPath(form), c.value) << c.name;
    // insert() reports false when an earlier case produced the same form, which would make the way
    // back ambiguous.
    EXPECT_TRUE(forms.insert(form).second) << c.name << ": a form another value has";
  }
}

// Values that differ only in a separator and its stand-in, or in a
// stand-in and the bytes standing for it, each keep a form of their own.
TEST(TagValuePathsTest, ValuesThatLookAlikeKeepFormsApart) {
  const std::string s = kSlash, b = kBackslash;
  const std::string values[] = {
      "AC/DC",
      "AC\\DC",
      "AC" + s + "DC",
      "AC" + b + "DC",
      "AC" + bytesStandingIn(s) + "DC",
      "AC" + byteStandIn(0xEF) + "DC",
      "AC/" + s + "DC",
      "AC" + s + "/DC",
      "AC\\/DC",
      "AC/\\DC",
  };
  std::set<std::string> forms;
  for (const std::string& value : values) {
    const std::string form = valueInPath(value);
    EXPECT_TRUE(forms.insert(form).second) << value << " shares the form " << form;
    EXPECT_EQ(valueFromPath(form), value);
  }
}

}  // namespace
}  // namespace kestro
