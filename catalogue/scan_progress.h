// How far a rebuild or refresh has come, for the person who waits at a
// terminal: after a couple of seconds, one line kept up to date in place
// (files seen, files whose tags were read, files a second), gone when the
// task ends. A trace that goes to a file or pipe gets nothing from it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kestro {

class ScanProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // Draws the line (platform/console.h's showStatusLine); "" erases it.
  using Draw = std::function<void(const std::string&)>;

  // A line for standard error, drawn only when it is a terminal.
  ScanProgress();
  // For tests: `draw` and `now` in place of the terminal and the clock.
  ScanProgress(Draw draw, std::function<Clock::time_point()> now);
  ~ScanProgress();
  ScanProgress(const ScanProgress&) = delete;
  ScanProgress& operator=(const ScanProgress&) = delete;

  void fileSeen();
  void tagsRead();

  // After this long a task counts as long enough to be shown.
  static constexpr std::chrono::milliseconds kShownAfter{2000};
  // At most this often the line is drawn again.
  static constexpr std::chrono::milliseconds kRedrawnEvery{250};

 private:
  void update();

  Draw draw_;
  std::function<Clock::time_point()> now_;
  Clock::time_point started_;
  Clock::time_point drawn_;
  bool shown_ = false;
  std::size_t filesSeen_ = 0;
  std::size_t tagsRead_ = 0;
  // Clock readings are not free at a million files: read every so often.
  unsigned untilNextLook_ = 0;
};

// "kestro: 12345 files seen, 12000 read, 4100 files a second"
std::string scanProgressLine(std::size_t filesSeen, std::size_t tagsRead, double seconds);

}  // namespace kestro
