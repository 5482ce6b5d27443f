/*
 * Checks the counts the two code page conversions return: the size needed when no buffer is given,
 * and zero on refusal.
 */
#include <gtest/gtest.h>

#include "platform/code_page.h"

namespace kestro {
namespace {

TEST(CodePageTest, MeasuresWithTerminatorAndRefusesSmallBuffers) {
  EXPECT_EQ(MultiByteToWideChar(kCpAcp, 0, "ab", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(kCpAcp, 0, "ab", 2, nullptr, 0), 2);
  char16_t small[2];
  EXPECT_EQ(MultiByteToWideChar(kCpAcp, 0, "abc", -1, small, 2), 0);
  EXPECT_EQ(MultiByteToWideChar(kCpAcp, 0, nullptr, -1, nullptr, 0), 0);

  // U+00E9 takes two bytes here and the terminator a third, so the two-byte buffer below is
  // refused.
  EXPECT_EQ(WideCharToMultiByte(kCpAcp, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
  char narrow[2];
  EXPECT_EQ(WideCharToMultiByte(kCpAcp, 0, u"\u00e9", -1, narrow, 2, nullptr, nullptr), 0);
}

TEST(CodePageTest, ReportsTheDefaultCharacter) {
  // A low surrogate with no high one before it has no conversion, so "#" stands in.
  const char16_t lone[] = {0xDFFF, 0};
  bool used = false;
  char out[8] = {};
  EXPECT_EQ(WideCharToMultiByte(kCpAcp, 0, lone, -1, out, sizeof out, "#", &used), 2);
  EXPECT_STREQ(out, "#");
  EXPECT_TRUE(used);
}

}  // namespace
}  // namespace kestro
