// Drives on Windows are the real ones unless KESTRO_DRIVES points them at
// a folder, where drive C is the folder "c" (a name cannot hold a colon).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/drive_map.h"
#include "platform/environment.h"

namespace kestro {
namespace {

TEST(WindowsDriveMapTest, DrivesAreRealUnlessRedirected) {
  const char* before = std::getenv("KESTRO_DRIVES");
  const std::string kept = before != nullptr ? before : "";
  struct Case {
    const char* drives;  // "" leaves the variable unset
    const char* windowsPath;
    std::optional<std::string> hostPath;
  };
  const Case cases[] = {
      {"", "C:\\test\\a.mp3", "c:\\test\\a.mp3"},
      {"", "c:", "c:\\"},
      {"", "m:\\", "m:\\"},
      {"", "test\\a.mp3", std::nullopt},
      {"", "1:\\a", std::nullopt},
      {"D:\\library", "C:\\test\\sub/a b.mp3", "D:\\library\\c\\test\\sub\\a b.mp3"},
      {"D:\\library", "c:", "D:\\library\\c\\"},
  };
  for (const Case& c : cases) {
    setEnvironmentVariable("KESTRO_DRIVES", c.drives);
    EXPECT_EQ(hostPathOf(c.windowsPath), c.hostPath) << c.drives << " " << c.windowsPath;
  }
  EXPECT_EQ(driveFolder(u'!'), std::nullopt);
  setEnvironmentVariable("KESTRO_DRIVES", kept);
}

}  // namespace
}  // namespace kestro
