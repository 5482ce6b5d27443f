// Folder names that only Linux allows: characters a Windows name cannot
// hold, and a name longer than a Windows path may be.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/named_library.h"

namespace kestro {
namespace {

using testing::expectLibraryListedAs;

TEST(UniqueFileNamesLinuxTest, ASuffixHoldsNoCharacterThatANameCannotHold) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> listed;
  };
  const std::string longFolder(250, 'f');
  const std::vector<Case> cases = {
      {"each such character becomes _",
       {{"AC:DC/Intro.mp3", "Intro (AC_DC).mp3"}, {"<\"*?|>\t/Intro.mp3", "Intro (_______).mp3"}}},
      {"folders that differ only in such characters: the hash",
       {{"a:b/Intro.mp3", "Intro (#).mp3"}, {"a?b/Intro.mp3", "Intro (#).mp3"}}},
      {"a suffix that would make the name too long: the hash",
       {{longFolder + "/Intro.mp3", "Intro (#).mp3"}, {"short/Intro.mp3", "Intro (short).mp3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectLibraryListedAs(c.listed);
  }
}

}  // namespace
}  // namespace kestro
