/*
 * Checks the names given to files when a whole library is listed together, where files of the same
 * name need a suffix. The first test pins the naming rule, the second that a full rebuild leaves
 * unrelated names alone, and the third that updating by changes gives what indexing from scratch
 * gives. Library holds files by their path below the music folder, and listedNames() maps each
 * path to the name it is listed under. After changing files, the tests call rebuild() or
 * refreshAndUpdate() before they read the names again.
 */
#include "views/unique_file_names.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/named_library.h"

namespace kestro {
namespace {

using testing::expectLibraryListedAs;
using testing::Library;

TEST(UniqueFileNamesTest, FilesOfOneNameAreToldApartByTheEndsOfTheirFolders) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> listed;  // path below the music folder -> listed name
  };
  // A suffix takes the fewest folder names, counted from the innermost, that tell a file from its
  // namesakes. Abba/Gold and Queen/Gold both end in Gold, so each needs two, while Queen/Live
  // needs one. Where even the whole path up to the music folder "test" is not enough, the hash is
  // used, written # here: Intro.mp3 has only "test", which test/test ends in as well.
  const std::vector<Case> cases = {
      {"a name of one file stays; namesakes take their folder's name",
       {{"Fjord/01 Intro.mp3", "01 Intro (Fjord).mp3"},
        {"Sea/01 Intro.mp3", "01 Intro (Sea).mp3"},
        {"Sea/02 Waves.mp3", "02 Waves.mp3"}}},
      {"folders of one name: as many folder names as tell them apart",
       {{"Abba/Gold/01.mp3", "01 (Abba - Gold).mp3"},
        {"Queen/Gold/01.mp3", "01 (Queen - Gold).mp3"},
        {"Queen/Live/01.mp3", "01 (Live).mp3"},
        {"x/Abba/Gold/02.mp3", "02 (x - Abba - Gold).mp3"},
        {"y/Abba/Gold/02.mp3", "02 (y - Abba - Gold).mp3"}}},
      {"the music folder's own name stands for its top",
       {{"Intro.mp3", "Intro (test).mp3"}, {"a/Intro.mp3", "Intro (a).mp3"}}},
      {"a path that ends the other's: the hash for the shorter",
       {{"Intro.mp3", "Intro (#).mp3"}, {"test/Intro.mp3", "Intro (test - test).mp3"}}},
      {"a tag's name, in any case, stays the tag folder's",
       {{"d1/Title", "Title (d1)"}, {"d2/artist.mp3", "artist.mp3"}}},
      {"no extension, a hidden name, several dots",
       {{"d1/.hidden", ".hidden (d1)"},
        {"d2/.hidden", ".hidden (d2)"},
        {"d1/noext", "noext (d1)"},
        {"d2/noext", "noext (d2)"},
        {"d1/a.b.c", "a.b (d1).c"},
        {"d2/a.b.c", "a.b (d2).c"}}},
      {"a name that looks like a suffix is its file's; the suffix goes on",
       {{"Fjord/Intro.mp3", "Intro (test - Fjord).mp3"},
        {"Sea/Intro.mp3", "Intro (Sea).mp3"},
        {"x/Intro (Fjord).mp3", "Intro (Fjord).mp3"},
        {"x/y [5].mp3", "y [5].mp3"}}},
      {"a name that looks like the whole path's suffix: the hash",
       {{"Fjord/Intro.mp3", "Intro (#).mp3"},
        {"Sea/Intro.mp3", "Intro (Sea).mp3"},
        {"x/Intro (Fjord).mp3", "Intro (Fjord).mp3"},
        {"x/Intro (test - Fjord).mp3", "Intro (test - Fjord).mp3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectLibraryListedAs(c.listed);
  }
  EXPECT_EQ(keyOfUniqueFileName("nothing.mp3"), std::nullopt);
}

// A player's queue and a link hold names: rebuilding the catalogue after a
// change keeps every name but those the change is about.
TEST(UniqueFileNamesTest, ARebuildAfterAChangeKeepsTheNamesOfEveryOtherFile) {
  struct Case {
    const char* what;
    std::vector<std::string> library;
    std::vector<std::string> added, removed, retagged;
    std::set<std::string> renamed;  // of the files that stay
  };
  // A file is renamed when its suffix stops being enough or is taken by another file's own name.
  // With x/Live and Sea, the first is Intro (Live).mp3; once y/Live arrives, Live is shared and it
  // needs (x - Live), while Sea stays as it was.
  const std::vector<Case> cases = {
      {"a file of a new name, scanned first",
       {"a/Intro.mp3", "b/Intro.mp3", "b/Outro.mp3", "c/Title", "c/x (b).mp3"},
       {"0/New.mp3"},
       {},
       {},
       {}},
      {"a file of a name of its own removed",
       {"a/Intro.mp3", "b/Intro.mp3", "a/Solo.mp3", "b/Outro.mp3"},
       {},
       {"a/Solo.mp3"},
       {},
       {}},
      {"a file retagged", {"a/Intro.mp3", "b/Intro.mp3", "a/Solo.mp3"}, {}, {}, {"a/Solo.mp3"}, {}},
      {"a namesake in a folder of another name",
       {"Fjord/Intro.mp3", "Sea/Intro.mp3", "Sea/Outro.mp3"},
       {"0/Intro.mp3"},
       {},
       {},
       {}},
      {"one of three namesakes removed",
       {"a/Intro.mp3", "b/Intro.mp3", "c/Intro.mp3"},
       {},
       {"c/Intro.mp3"},
       {},
       {}},
      {"a namesake in a folder of the same name renames the one it meets",
       {"x/Live/Intro.mp3", "Sea/Intro.mp3"},
       {"y/Live/Intro.mp3"},
       {},
       {},
       {"x/Live/Intro.mp3"}},
      {"a second file of a lone name renames it",
       {"a/Solo.mp3", "a/Other.mp3"},
       {"b/Solo.mp3"},
       {},
       {},
       {"a/Solo.mp3"}},
      {"a file named like a suffix renames the file whose suffix it is",
       {"Fjord/Intro.mp3", "Sea/Intro.mp3"},
       {"x/Intro (Fjord).mp3"},
       {},
       {},
       {"Fjord/Intro.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library library(c.library);
    const auto before = library.listedNames();
    for (const auto& path : c.added) library.add(path, "T");
    for (const auto& path : c.removed) library.remove(path);
    for (const auto& path : c.retagged) library.add(path, "Retitled");
    library.rebuild();
    const auto after = library.listedNames();
    for (const auto& [path, name] : before) {
      if (after.count(path) == 0) continue;
      // A file listed as renamed must really get another name, so a set that names too many files
      // fails just as one that names too few.
      if (c.renamed.count(path) != 0) {
        EXPECT_NE(after.at(path), name) << path;
      } else {
        EXPECT_EQ(after.at(path), name) << path;
      }
    }
    for (const auto& path : c.added) EXPECT_EQ(after.count(path), 1u) << path;
  }
}

// While mounted with --watch, the names are kept up to date by what each
// batch changed: after every batch they are exactly a fresh index's, and
// every name that came or went is told to the kernel.
TEST(UniqueFileNamesTest, NamesKeptByWhatChangedAreAFreshIndexsAfterEveryBatch) {
  // Few names and folders, so that namesakes and tag names meet often, and
  // lone files named like another file's suffix take that name from it.
  const std::vector<std::string> names = {"Intro.mp3", "Outro.mp3", "Title", "artist.mp3"};
  const std::vector<std::string> folders = {"Fjord", "Sea", "Live", "x/Fjord", "y/Fjord", "x/Live", "a/b/Sea"};
  // These names equal suffixed names that files in the folders may be given, such as Intro
  // (Fjord).mp3. With the 28 built below they make 34 paths to pick from.
  std::vector<std::string> every = {"z/Intro (Fjord).mp3", "z/Intro (test - Fjord).mp3", "z/Intro (Live).mp3",
                                    "z/Intro (x - Fjord).mp3", "z/Outro (Sea).mp3", "z/Intro (x - Live).mp3"};
  for (const std::string& folder : folders) {
    for (const std::string& name : names) every.push_back(folder + "/" + name);
  }
  // The seed is fixed and the numbers are cut down with % rather than a distribution, whose
  // results may differ between standard libraries, so a failing batch can be repeated.
  std::mt19937 random(20261218);
  std::set<std::string> present;
  std::vector<std::string> start;
  for (const std::string& path : every) {
    if (random() % 2 == 0) {
      present.insert(path);
      start.push_back(path);
    }
  }
  Library library(start);
  for (int batch = 0; batch < 40; ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    const auto before = library.listedNames();
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int change = 0; change < changes; ++change) {
      // A path may be drawn more than once in a batch, so present is updated at once; a file can
      // be added and removed again before the refresh sees it.
      const std::string& path = every[random() % every.size()];
      if (present.count(path) == 0) {
        library.add(path, "T");
        present.insert(path);
      } else if (random() % 3 == 0) {
        library.add(path, "Retagged " + std::to_string(batch));
      } else {
        library.remove(path);
        present.erase(path);
      }
    }
    const std::vector<std::string> toldList = library.refreshAndUpdate();
    const std::set<std::string> told(toldList.begin(), toldList.end());
    // The names kept by the update have to be read before indexFileNames() builds them anew; read
    // afterwards, they would be compared with themselves.
    const auto kept = library.listedNames();
    indexFileNames();
    const auto fresh = library.listedNames();
    ASSERT_EQ(kept, fresh);
    for (const auto& [path, name] : fresh) {
      // A name that did not change needs no message. For a file new to the library the new name
      // must be told; for a renamed one the old name as well, since the kernel may still hold it.
      if (before.count(path) != 0 && before.at(path) == name) continue;
      EXPECT_EQ(told.count(name), 1u) << "the new name of " << path;
      if (before.count(path) != 0) {
        EXPECT_EQ(told.count(before.at(path)), 1u) << "the old name of " << path;
      }
    }
  }
}

}  // namespace
}  // namespace kestro
