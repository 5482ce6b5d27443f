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

// --refresh stands before the other arguments, before or after --playable;
// both are then read as without it.
TEST(CommandLineTest, RefreshSwitchIsTakenOutOnlyBeforeTheArguments) {
  struct Case {
    std::vector<const char*> arguments;
    bool refresh;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"kestro", "--refresh", "c:\\music", "m", "4"}, true, {"kestro", "c:\\music", "m", "4"}},
      {{"kestro", "--refresh", "--playable", "c:\\music", "m"},
       true,
       {"kestro", "--playable", "c:\\music", "m"}},
      {{"kestro", "--playable", "--refresh", "c:\\music", "m"},
       true,
       {"kestro", "--playable", "c:\\music", "m"}},
      {{"kestro", "--refresh"}, true, {"kestro"}},
      {{"kestro", "c:\\music", "--refresh", "m"}, false, {"kestro", "c:\\music", "--refresh", "m"}},
      {{"kestro", "c:\\music", "m", "--refresh"}, false, {"kestro", "c:\\music", "m", "--refresh"}},
      {{"kestro", "--Refresh", "c:\\music", "m"}, false, {"kestro", "--Refresh", "c:\\music", "m"}},
      {{"kestro"}, false, {"kestro"}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    int argc = static_cast<int>(c.arguments.size());
    EXPECT_EQ(takeRefreshSwitch(argc, argv.data()), c.refresh) << c.arguments.size() << " arguments";
    const std::vector<std::string> left(argv.begin(), argv.begin() + argc);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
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

TEST(CommandLineTest, HelpAndVersionCountOnlyFirstOrRightAfterPlayable) {
  struct Case {
    std::vector<const char*> arguments;
    InformationSwitch asked;
  };
  const Case cases[] = {
      {{"kestro", "--help"}, InformationSwitch::help},
      {{"kestro", "-h"}, InformationSwitch::help},
      {{"kestro", "--version"}, InformationSwitch::version},
      {{"kestro", "--help", "c:\\music", "m"}, InformationSwitch::help},
      {{"kestro", "--playable", "--help"}, InformationSwitch::help},
      {{"kestro", "--playable", "--version", "m"}, InformationSwitch::version},
      // Elsewhere they are a root directory, a drive letter, a thread count.
      {{"kestro", "c:\\music", "--help"}, InformationSwitch::none},
      {{"kestro", "c:\\music", "m", "--version"}, InformationSwitch::none},
      {{"kestro", "--playable", "c:\\music", "-h"}, InformationSwitch::none},
      // Only the exact words.
      {{"kestro", "--HELP"}, InformationSwitch::none},
      {{"kestro", "-help"}, InformationSwitch::none},
      {{"kestro", "--version=1"}, InformationSwitch::none},
      {{"kestro", "-H"}, InformationSwitch::none},
      {{"kestro", ""}, InformationSwitch::none},
      {{"kestro", "--playable"}, InformationSwitch::none},
      {{"kestro"}, InformationSwitch::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(informationSwitchOf(static_cast<int>(c.arguments.size()), c.arguments.data()),
              c.asked)
        << c.arguments.size() << " arguments, last " << c.arguments.back();
  }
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
      // Among the other leading switches, in any order.
      {{"kestro", "--refresh", "--all-formats", "c:\\music", "m"}, true, false, {"kestro", "--refresh", "c:\\music", "m"}},
      {{"kestro", "--playable", "--refresh", "--all-formats", "c:\\music", "m"},
       true,
       true,
       {"kestro", "--refresh", "c:\\music", "m"}},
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
