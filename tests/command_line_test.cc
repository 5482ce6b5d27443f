#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro {
namespace {

TEST(CommandLineTest, ThreadCountOnlyWithExactlyThreeArguments) {
  struct Case {
    std::vector<const char*> arguments;
    std::int32_t threads;
  };
  const Case cases[] = {
      {{"kestro", "c:\\music", "m"}, 1},
      {{"kestro", "c:\\music", "m", "4"}, 4},
      {{"kestro", "c:\\music", "m", "4", "x"}, 1},
      {{"kestro", "c:\\music", "m", "abc"}, 0},
      {{"kestro", "c:\\music", "m", "  12x"}, 12},
      {{"kestro", "c:\\music", "m", "-3"}, -3},
      {{"kestro", "c:\\music", "m", "99999999999"}, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threadCountOf(static_cast<int>(c.arguments.size()), c.arguments.data()), c.threads)
        << "arguments " << c.arguments.size() << " last " << c.arguments.back();
  }
}

TEST(CommandLineTest, PlayableSwitchIsTakenOutOnlyAsTheFirstArgument) {
  struct Case {
    std::vector<const char*> arguments;
    bool playable;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"kestro", "--playable", "c:\\music", "m", "4"}, true, {"kestro", "c:\\music", "m", "4"}},
      {{"kestro", "--playable"}, true, {"kestro"}},
      {{"kestro", "c:\\music", "m", "--playable"},
       false,
       {"kestro", "c:\\music", "m", "--playable"}},
      {{"kestro", "--Playable", "c:\\music", "m"},
       false,
       {"kestro", "--Playable", "c:\\music", "m"}},
      {{"kestro"}, false, {"kestro"}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    int argc = static_cast<int>(c.arguments.size());
    EXPECT_EQ(takePlayableSwitch(argc, argv.data()), c.playable)
        << c.arguments.size() << " arguments";
    const std::vector<std::string> left(argv.begin(), argv.begin() + argc);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
  }
  // What is left is read as without the switch: three arguments, four threads.
  std::vector<char*> argv = {const_cast<char*>("kestro"),    const_cast<char*>("--playable"),
                             const_cast<char*>("c:\\music"), const_cast<char*>("m"),
                             const_cast<char*>("4"),         nullptr};
  int argc = 5;
  ASSERT_TRUE(takePlayableSwitch(argc, argv.data()));
  EXPECT_EQ(threadCountOf(argc, argv.data()), 4);
}

// Taken out before the catalogue is built, and before "--playable" is looked
// for: in either order with it, and nowhere else.
TEST(CommandLineTest, AllFormatsSwitchIsTakenOutAmongTheLeadingSwitches) {
  struct Case {
    std::vector<const char*> arguments;
    bool allFormats;
    bool playable;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"kestro", "--all-formats", "c:\\music", "m", "4"}, true, false, {"kestro", "c:\\music", "m", "4"}},
      {{"kestro", "--all-formats", "--playable", "c:\\music", "m"}, true, true, {"kestro", "c:\\music", "m"}},
      {{"kestro", "--playable", "--all-formats", "c:\\music", "m"}, true, true, {"kestro", "c:\\music", "m"}},
      {{"kestro", "--all-formats"}, true, false, {"kestro"}},
      {{"kestro", "c:\\music", "--all-formats", "m"}, false, false, {"kestro", "c:\\music", "--all-formats", "m"}},
      {{"kestro", "--playable", "c:\\music", "--all-formats"},
       false,
       true,
       {"kestro", "c:\\music", "--all-formats"}},
      {{"kestro", "--All-Formats", "c:\\music", "m"}, false, false, {"kestro", "--All-Formats", "c:\\music", "m"}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    int argc = static_cast<int>(c.arguments.size());
    EXPECT_EQ(takeAllFormatsSwitch(argc, argv.data()), c.allFormats) << c.arguments.size() << " arguments";
    EXPECT_EQ(takePlayableSwitch(argc, argv.data()), c.playable) << c.arguments.size() << " arguments";
    const std::vector<std::string> left(argv.begin(), argv.begin() + argc);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
  }
}

TEST(CommandLineTest, DriveLetterIsTheFirstCharacterSignExtended) {
  EXPECT_EQ(driveLetterOf("m"), u'm');
  EXPECT_EQ(driveLetterOf("Mount"), u'M');
  EXPECT_EQ(driveLetterOf(""), u'\0');
  EXPECT_EQ(driveLetterOf("\xE9"), static_cast<char16_t>(0xFFE9));
}

TEST(CommandLineTest, RootDirectoryWidensEachByteAndIsCut) {
  EXPECT_EQ(rootDirectoryOf("c"), u"c");
  EXPECT_EQ(rootDirectoryOf(""), u"");
  EXPECT_EQ(rootDirectoryOf("caf\xC3\xA9"), u"caf\u00C3\u00A9");
  EXPECT_EQ(rootDirectoryOf(std::string(1000, 'x').c_str()), std::u16string(259, u'x'));
}

TEST(CommandLineTest, RootDirectoryIsEchoedWithTheBytesGiven) {
  struct Case {
    std::string argument;
    std::string echo;
  };
  const Case cases[] = {
      {"c", "c"},
      {"", ""},
      {"c:\\musique caf\xC3\xA9", "c:\\musique caf\xC3\xA9"},  // UTF-8
      {"caf\xE9 \x80\xFF", "caf\xE9 \x80\xFF"},                // not UTF-8
      {std::string(1000, 'x'), std::string(259, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rootDirectoryEcho(rootDirectoryOf(c.argument.c_str())), c.echo) << c.argument;
  }
}

}  // namespace
}  // namespace kestro
