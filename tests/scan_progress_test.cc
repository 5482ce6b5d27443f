// The progress line of a long rebuild or refresh: nothing for a short task,
// then a line redrawn now and then, erased at the end.
#include "catalogue/scan_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro {
namespace {

using Clock = ScanProgress::Clock;
using std::chrono::milliseconds;

struct FakeTerminal {
  Clock::time_point now{};
  std::vector<std::string> drawn;

  ScanProgress progress() {
    return ScanProgress([this](const std::string& text) { drawn.push_back(text); },
                        [this] { return now; });
  }
};

// Enough calls for the clock to be looked at whatever the sampling.
void seeFiles(ScanProgress& progress, int files) {
  for (int i = 0; i < files; ++i) progress.fileSeen();
}

TEST(ScanProgressTest, AShortTaskDrawsNothing) {
  FakeTerminal terminal;
  {
    ScanProgress progress = terminal.progress();
    terminal.now += milliseconds(1900);
    seeFiles(progress, 1000);
    for (int i = 0; i < 1000; ++i) progress.tagsRead();
  }
  EXPECT_TRUE(terminal.drawn.empty());
}

TEST(ScanProgressTest, ALongTaskIsShownRedrawnSparinglyAndErased) {
  FakeTerminal terminal;
  {
    ScanProgress progress = terminal.progress();
    terminal.now += milliseconds(2000);
    seeFiles(progress, 400);
    ASSERT_EQ(terminal.drawn.size(), 1u);
    EXPECT_EQ(terminal.drawn[0].rfind("kestro: ", 0), 0u) << terminal.drawn[0];
    // Many more files within the redraw interval: the line stays as drawn.
    terminal.now += milliseconds(100);
    seeFiles(progress, 4000);
    EXPECT_EQ(terminal.drawn.size(), 1u);
    terminal.now += milliseconds(200);
    seeFiles(progress, 400);
    EXPECT_EQ(terminal.drawn.size(), 2u);
  }
  ASSERT_EQ(terminal.drawn.size(), 3u);
  EXPECT_EQ(terminal.drawn.back(), "");
}

TEST(ScanProgressTest, TheLineSaysFilesSeenReadAndTheRate) {
  const struct {
    std::size_t seen, read;
    double seconds;
    const char* line;
  } cases[] = {
      {5000, 4990, 2.5, "kestro: 5000 files seen, 4990 read, 2000 files a second"},
      {1000000, 0, 20.0, "kestro: 1000000 files seen, 0 read, 50000 files a second"},
      {0, 0, 0.0, "kestro: 0 files seen, 0 read, 0 files a second"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanProgressLine(c.seen, c.read, c.seconds), c.line);
}

}  // namespace
}  // namespace kestro
