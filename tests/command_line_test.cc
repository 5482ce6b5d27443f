#include "app/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/switches.h"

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

CommandLine readOf(const std::vector<const char*>& arguments) {
  std::vector<char*> argv;
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  return readCommandLine(static_cast<int>(arguments.size()), argv.data());
}

std::vector<std::string> argumentsOf(const CommandLine& line) {
  EXPECT_EQ(line.arguments.back(), nullptr);
  return {line.arguments.begin(), line.arguments.end() - 1};
}

// Switches stand before the other arguments, in any order, and are taken
// out; what is left is read as if they had not been given. After the first
// argument that is no switch, everything is an argument, whatever it says.
TEST(CommandLineTest, SwitchesAreTakenOutOnlyBeforeTheArguments) {
  using Given = std::map<SwitchId, std::string>;
  struct Case {
    std::vector<const char*> arguments;
    Given given;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"kestro", "c:\\music", "m", "4"}, {}, {"kestro", "c:\\music", "m", "4"}},
      {{"kestro", "--refresh", "c:\\music", "m", "4"},
       {{SwitchId::kRefresh, ""}},
       {"kestro", "c:\\music", "m", "4"}},
      {{"kestro", "--playable", "--refresh", "--all-formats", "--watch", "c:\\music", "m"},
       {{SwitchId::kPlayable, ""}, {SwitchId::kRefresh, ""}, {SwitchId::kAllFormats, ""},
        {SwitchId::kWatch, ""}},
       {"kestro", "c:\\music", "m"}},
      // --playable counts anywhere among the switches, not only first.
      {{"kestro", "--watch", "--all-formats", "--playable", "c:\\music", "m"},
       {{SwitchId::kPlayable, ""}, {SwitchId::kAllFormats, ""}, {SwitchId::kWatch, ""}},
       {"kestro", "c:\\music", "m"}},
      {{"kestro", "--refresh"}, {{SwitchId::kRefresh, ""}}, {"kestro"}},
      {{"kestro"}, {}, {"kestro"}},
      // After the arguments, a switch's name is an argument.
      {{"kestro", "c:\\music", "--refresh", "m"}, {}, {"kestro", "c:\\music", "--refresh", "m"}},
      {{"kestro", "c:\\music", "m", "--playable"}, {}, {"kestro", "c:\\music", "m", "--playable"}},
      // A single dash is no switch: a negative thread count, an odd root.
      {{"kestro", "-help", "m", "-3"}, {}, {"kestro", "-help", "m", "-3"}},
      {{"kestro", "-", "m"}, {}, {"kestro", "-", "m"}},
      // "--" ends the switches, so a root may begin with two dashes.
      {{"kestro", "--playable", "--", "--odd", "m"},
       {{SwitchId::kPlayable, ""}},
       {"kestro", "--odd", "m"}},
      {{"kestro", "--values", "artist"}, {{SwitchId::kValues, "artist"}}, {"kestro"}},
      {{"kestro", "--values", "--playable"}, {{SwitchId::kValues, "--playable"}}, {"kestro"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = readOf(c.arguments);
    EXPECT_EQ(line.refusal, "") << c.arguments.size() << " arguments";
    EXPECT_EQ(line.given, c.given) << c.arguments.size() << " arguments";
    EXPECT_EQ(argumentsOf(line), c.left);
  }
  // What is left is read as without the switch: three arguments, four threads.
  const CommandLine line = readOf({"kestro", "--playable", "c:\\music", "m", "4"});
  EXPECT_EQ(threadCountOf(line.argumentCount(), line.arguments.data()), 4);
}

TEST(CommandLineTest, HelpAndVersionCountAmongTheSwitchesOnly) {
  struct Case {
    std::vector<const char*> arguments;
    bool help;
    bool version;
  };
  const Case cases[] = {
      {{"kestro", "--help"}, true, false},
      {{"kestro", "-h"}, true, false},
      {{"kestro", "--version"}, false, true},
      {{"kestro", "--help", "c:\\music", "m"}, true, false},
      {{"kestro", "--playable", "--help"}, true, false},
      {{"kestro", "--refresh", "--watch", "-h"}, true, false},
      {{"kestro", "--playable", "--version", "m"}, false, true},
      // Elsewhere they are a root directory, a drive letter, a thread count.
      {{"kestro", "c:\\music", "--help"}, false, false},
      {{"kestro", "c:\\music", "m", "--version"}, false, false},
      {{"kestro", "--playable", "c:\\music", "-h"}, false, false},
      // Only the exact words.
      {{"kestro", "-help"}, false, false},
      {{"kestro", "-H"}, false, false},
      {{"kestro", ""}, false, false},
      {{"kestro", "--playable"}, false, false},
  };
  for (const Case& c : cases) {
    const CommandLine line = readOf(c.arguments);
    EXPECT_EQ(line.refusal, "") << c.arguments.size() << " arguments, last " << c.arguments.back();
    EXPECT_EQ(line.has(SwitchId::kHelp), c.help)
        << c.arguments.size() << " arguments, last " << c.arguments.back();
    EXPECT_EQ(line.has(SwitchId::kVersion), c.version)
        << c.arguments.size() << " arguments, last " << c.arguments.back();
  }
}

// A mistyped switch must not become the root directory, nor a switch given
// twice or without its value be read some other way.
TEST(CommandLineTest, WhatCannotBeASwitchIsRefusedWithItsName) {
  struct Case {
    std::vector<const char*> arguments;
    std::string refusal;
  };
  const Case cases[] = {
      {{"kestro", "--playble", ".", "m"}, "unknown switch --playble; kestro --help lists them"},
      {{"kestro", "--refresh", "--Refresh", ".", "m"},
       "unknown switch --Refresh; kestro --help lists them"},
      {{"kestro", "--HELP"}, "unknown switch --HELP; kestro --help lists them"},
      {{"kestro", "--version=1"}, "unknown switch --version=1; kestro --help lists them"},
      {{"kestro", "--playable", "--playable", ".", "m"}, "--playable is given twice"},
      {{"kestro", "--values"}, "--values needs a tag, such as title, album, artist or genre"},
      {{"kestro", "--values", "artist", "--values", "album"}, "--values is given twice"},
      // A tag list is refused whole, naming the name at fault, before
      // anything is written.
      {{"kestro", "--tags", "title,Year", ".", "m"},
       "the tag name \"Year\" is not one of lower case letters, digits, - and _ (at most 64)"},
      {{"kestro", "--tags", "title,,year", ".", "m"}, "the tag list \"title,,year\" has an empty name"},
      {{"kestro", "--tags", "year,mood,year", ".", "m"}, "the tag name \"year\" is given twice"},
      {{"kestro", "--tags", "tag_x;drop", ".", "m"},
       "the tag name \"tag_x;drop\" is not one of lower case letters, digits, - and _ (at most 64)"},
      {{"kestro", "--tags", "t0,t1,t2,t3,t4,t5,t6,t7,t8,t9,t10,t11,t12,t13,t14,t15,t16,t17,t18,t19,t20,"
                  "t21,t22,t23,t24,t25,t26,t27,t28,t29,t30,t31,t32", ".", "m"},
       "the tag name \"t32\" is one too many: at most 32 tags"},
      {{"kestro", "m", "/mnt", "-o", "tags=title:Mood"},
       "the tag name \"Mood\" is not one of lower case letters, digits, - and _ (at most 64)"},
      {{"kestro", "--tags"}, "--tags needs a list of tags, such as title,album,artist,genre,year"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readOf(c.arguments).refusal, c.refusal) << c.arguments[1];
  }
}

// mount(8) starts a FUSE file system as "PROGRAM SOURCE MOUNTPOINT -o
// OPTIONS": the source and mount point stand for --music and --mount, each
// option of kestro's for its switch, and the mount's own options are taken
// (allow_other) or let pass (noauto, user, x-systemd.*, ...).
TEST(CommandLineTest, TheMountFormReadsItsOptionsAsSwitches) {
  using Given = std::map<SwitchId, std::string>;
  struct Case {
    std::vector<const char*> arguments;
    Given given;
    std::vector<std::string> taken;
  };
  const Case cases[] = {
      {{"kestro", "/m", "/t", "-o",
        "playable,watch,catalogue=/c.db,allow_other,noauto,user,dev,suid,x-systemd.automount"},
       {{SwitchId::kPlayable, ""}, {SwitchId::kWatch, ""}, {SwitchId::kCatalogue, "/c.db"},
        {SwitchId::kMusic, "/m"}, {SwitchId::kMount, "/t"}},
       {"allow_other"}},
      {{"kestro", "-o", "ro,refresh", "/m", "/t"},
       {{SwitchId::kRefresh, ""}, {SwitchId::kMusic, "/m"}, {SwitchId::kMount, "/t"}},
       {"ro"}},
      {{"kestro", "/m", "/t", "-o", "all-formats,,trace=/a=b"},
       {{SwitchId::kAllFormats, ""}, {SwitchId::kTrace, "/a=b"}, {SwitchId::kMusic, "/m"},
        {SwitchId::kMount, "/t"}},
       {}},
      // A tag list cannot hold the commas that part the options.
      {{"kestro", "/m", "/t", "-o", "tags=title:year:mood,each-value,genre-as-written"},
       {{SwitchId::kTags, "title:year:mood"}, {SwitchId::kEachValue, ""}, {SwitchId::kGenreAsWritten, ""},
        {SwitchId::kMusic, "/m"}, {SwitchId::kMount, "/t"}},
       {}},
  };
  for (const Case& c : cases) {
    const CommandLine line = readOf(c.arguments);
    EXPECT_EQ(line.refusal, "") << c.arguments[3];
    EXPECT_TRUE(line.mountForm);
    EXPECT_EQ(line.given, c.given) << c.arguments[3];
    EXPECT_EQ(line.mountOptions, c.taken) << c.arguments[3];
    EXPECT_EQ(argumentsOf(line), std::vector<std::string>{"kestro"});
  }
  struct Refused {
    std::vector<const char*> arguments;
    std::string refusal;
  };
  const Refused refused[] = {
      {{"kestro", "/m", "/t", "-o", "playable,bogus"},
       "unknown mount option bogus; kestro --help lists them"},
      {{"kestro", "/m", "/t", "-o", "playable=1"}, "the mount option playable takes no value"},
      {{"kestro", "/m", "/t", "-o", "trace"}, "the mount option trace needs a file, or - for standard error"},
      {{"kestro", "/m", "/t", "-o", "catalogue=/a,catalogue=/b"}, "--catalogue is given twice"},
      {{"kestro", "/m", "/t", "-o"}, "-o needs mount options"},
      {{"kestro", "-o", "watch", "/m"},
       "with -o, kestro takes a music folder and a mount point: kestro SOURCE MOUNTPOINT -o OPTIONS"},
      {{"kestro", "--music", "/x", "/m", "/t", "-o", "watch"}, "--music is given twice"},
  };
  for (const Refused& c : refused) {
    EXPECT_EQ(readOf(c.arguments).refusal, c.refusal) << c.arguments.back();
  }
  // Without -o, two arguments are RootDirectory and DriveLetter as ever.
  EXPECT_FALSE(readOf({"kestro", "/m", "/t"}).mountForm);
}

// --help is made from the same table the command line is read with.
TEST(CommandLineTest, HelpNamesEverySwitchOnce) {
  const std::string help = "\n" + switchesHelp();
  for (const Switch& entry : switches()) {
    const std::string listed = std::string("\n  ") + entry.name;
    ASSERT_NE(help.find(listed), std::string::npos) << entry.name;
    EXPECT_EQ(help.find(listed), help.rfind(listed)) << entry.name;
    EXPECT_EQ(switchNamed(entry.name), &entry);
  }
  std::size_t lineStart = 1;
  while (lineStart < help.size()) {
    const std::size_t end = help.find('\n', lineStart);
    EXPECT_LE(end - lineStart, 80u) << help.substr(lineStart, end - lineStart);
    lineStart = end + 1;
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
