// Invalid text through the code-page stand-ins: one U+FFFD per maximal
// invalid subsequence, and the default character for a lone surrogate.
// Windows' own converters decide this there (see windows_text_test.cc).
#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace kestro {
namespace {

TEST(ConversionTest, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string narrow;
    std::u16string wide;
  };
  const Case cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence", "a\xE2\x82", u"a\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"Latin-1 byte", "caf\xE9", u"caf\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(toWide(c.narrow.c_str(), -1), c.wide) << c.name;

  const char16_t loneHigh[] = {u'a', 0xD800, u'b', 0};
  const char16_t loneLow[] = {0xDC00, 0};
  EXPECT_EQ(toNarrow(loneHigh, -1), "a?b");
  EXPECT_EQ(toNarrow(loneLow, -1), "?");
}

}  // namespace
}  // namespace kestro
