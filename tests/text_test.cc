/*
 * Checks that formatString() returns its text whole around the sizes where its buffer grows, and
 * that toWide() and toNarrow() undo each other on valid text, whether the length is given, left to
 * the terminator or taken from a string.
 */
#include <gtest/gtest.h>

#include "text/text.h"

namespace kestro {
namespace {

TEST(FormatStringTest, GrowsUntilTheWholeTextFits) {
  // 256 fits the first buffer exactly; 255 and 257 sit either side; 300 and
  // 1025 need one and three doublings.
  for (std::size_t length : {0u, 1u, 255u, 256u, 257u, 300u, 512u, 1025u}) {
    const std::string expected(length, 'x');
    EXPECT_EQ(formatString("%s", expected.c_str()), expected) << "length " << length;
  }
  EXPECT_EQ(formatString("%i-%s", 256, "a"), "256-a");
  EXPECT_EQ(formatString(nullptr), "");
}

TEST(ConversionTest, WidensAndNarrowsLikeTheCodePage) {
  struct Case {
    const char* name;
    std::string narrow;
    std::u16string wide;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ascii", "artist=Foo", u"artist=Foo"},
      {"latin", "Caf\xC3\xA9", u"Caf\u00e9"},
      {"cyrillic", "\xD0\x9C\xD1\x83", u"\u041c\u0443"},
      {"outside the basic plane", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
  };
  // U+1F3B5 is one character but two UTF-16 units, D83C DFB5, and four UTF-8 bytes. A length of -1
  // means up to the terminating zero; the string overloads use the string's own size.
  for (const Case& c : cases) {
    EXPECT_EQ(toWide(c.narrow.c_str(), -1), c.wide) << c.name;
    EXPECT_EQ(toNarrow(c.wide.c_str(), -1), c.narrow) << c.name;
    EXPECT_EQ(toWide(c.narrow), c.wide) << c.name;
    EXPECT_EQ(toNarrow(c.wide), c.narrow) << c.name;
  }
}

TEST(ConversionTest, LengthCountsInputUnits) {
  EXPECT_EQ(toWide("abcdef", 3), u"abc");
  EXPECT_EQ(toNarrow(u"abcdef", 2), "ab");
  // An explicit length converts embedded zeros too.
  EXPECT_EQ(toWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

}  // namespace
}  // namespace kestro
