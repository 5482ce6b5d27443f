// Invalid text through Windows' own converters, with UTF-8 as the process's
// code page. How many U+FFFD stand for one invalid sequence is the system's
// to decide (and differs between Windows releases and wine), so these cases
// hold what every one of them keeps: the valid text around an invalid
// sequence survives, and the sequence itself never comes through. A lone
// surrogate becomes U+FFFD, as the UTF-8 code page takes no default
// character, where the Linux stand-in writes "?".
#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace kestro {
namespace {

TEST(WindowsTextTest, InvalidInputNeverComesThroughAndSparesItsNeighbours) {
  struct Case {
    const char* name;
    std::string narrow;
    std::u16string before, after;
  };
  const Case cases[] = {
      {"stray continuation", "a\x80z", u"a", u"z"},
      {"truncated sequence", "a\xE2\x82z", u"a", u"z"},
      {"overlong slash", "a\xC0\xAFz", u"a", u"z"},
      {"encoded surrogate", "a\xED\xA0\x80z", u"a", u"z"},
      {"past U+10FFFF", "a\xF4\x90\x80\x80z", u"a", u"z"},
      {"Latin-1 byte", "caf\xE9 noir", u"caf", u" noir"},
  };
  for (const Case& c : cases) {
    const std::u16string wide = toWide(c.narrow.c_str(), -1);
    ASSERT_GE(wide.size(), c.before.size() + c.after.size() + 1) << c.name;
    EXPECT_EQ(wide.substr(0, c.before.size()), c.before) << c.name;
    EXPECT_EQ(wide.substr(wide.size() - c.after.size()), c.after) << c.name;
    const std::u16string middle =
        wide.substr(c.before.size(), wide.size() - c.before.size() - c.after.size());
    EXPECT_EQ(middle.find_first_not_of(u'\uFFFD'), std::u16string::npos) << c.name;
  }

  const char16_t loneHigh[] = {u'a', 0xD800, u'b', 0};
  const char16_t loneLow[] = {0xDC00, 0};
  EXPECT_EQ(toNarrow(loneHigh, -1), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(toNarrow(loneLow, -1), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kestro
