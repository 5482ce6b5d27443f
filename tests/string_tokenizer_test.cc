/*
 * Checks that tokens come in order with no empty ones between delimiters, and that the tokenizer
 * keeps its place between calls, so each call can split differently.
 */
#include <gtest/gtest.h>

#include <vector>

#include "views/string_tokenizer.h"

namespace kestro {
namespace {

TEST(StringTokenizerTest, SkipsRunsOfDelimiters) {
  struct Case {
    std::string source;
    std::string delimiters;
    std::vector<std::string> tokens;
  };
  // Each character of the delimiter string separates by itself: ",\\" splits "a,b\\c" at both the
  // comma and the backslash.
  const Case cases[] = {
      {"", "\\", {}},
      {"\\\\\\", "\\", {}},
      {"\\artist\\album", "\\", {"artist", "album"}},
      {"(null),title,,genre,", ",", {"(null)", "title", "genre"}},
      {"abc", ",", {"abc"}},
      {"\\\\artist=a/b\\\\", "\\", {"artist=a/b"}},
      {"a,b\\c", ",\\", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    StringTokenizer tokenizer(c.source, 0);
    for (const std::string& expected : c.tokens) {
      EXPECT_EQ(tokenizer.nextToken(c.delimiters), expected) << "source " << c.source;
    }
    // Once exhausted it stays so.
    EXPECT_EQ(tokenizer.nextToken(c.delimiters), "") << "source " << c.source;
    EXPECT_EQ(tokenizer.nextToken(c.delimiters), "") << "source " << c.source;
  }
}

TEST(StringTokenizerTest, EachCallMayUseOtherDelimiters) {
  const std::string source = "artist=Foo\\genre";
  StringTokenizer tokenizer(source, 0);
  // The "=" ending this token is used up with it; otherwise the next call, splitting at
  // backslashes only, would give "=Foo".
  EXPECT_EQ(tokenizer.nextToken("="), "artist");
  EXPECT_EQ(tokenizer.nextToken("\\"), "Foo");
  EXPECT_EQ(tokenizer.nextToken("\\"), "genre");
}

}  // namespace
}  // namespace kestro
