/*
 * Counts files as a task reports them and now and then redraws one status line, which the
 * destructor erases if it was drawn at all. An empty draw function, as when standard error is no
 * terminal, leaves only the counting.
 */
#include "catalogue/scan_progress.h"

#include "platform/console.h"
#include "text/text.h"

namespace kestro {
namespace {

constexpr unsigned kCallsBetweenLooks = 64;

}  // namespace

ScanProgress::ScanProgress()
    : ScanProgress(standardErrorIsTerminal() ? Draw(showStatusLine) : Draw(), Clock::now) {}

// Members are initialised in the order they are declared, so `now_` has to stay declared before
// `started_`, and that before `drawn_`.
ScanProgress::ScanProgress(Draw draw, std::function<Clock::time_point()> now)
    : draw_(std::move(draw)), now_(std::move(now)), started_(now_()), drawn_(started_) {}

ScanProgress::~ScanProgress() {
  if (shown_) draw_("");
}

void ScanProgress::fileSeen() {
  ++filesSeen_;
  update();
}

void ScanProgress::tagsRead() {
  ++tagsRead_;
  update();
}

void ScanProgress::update() {
  if (!draw_) return;
  // Both counters share this countdown: the first call reads the clock, the next 64 skip it, and
  // the 66th reads it again.
  if (untilNextLook_ > 0) {
    --untilNextLook_;
    return;
  }
  untilNextLook_ = kCallsBetweenLooks;
  const Clock::time_point now = now_();
  if (now - started_ < kShownAfter) return;
  if (shown_ && now - drawn_ < kRedrawnEvery) return;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  draw_(scanProgressLine(filesSeen_, tagsRead_, seconds));
  shown_ = true;
  drawn_ = now;
}

std::string scanProgressLine(std::size_t filesSeen, std::size_t tagsRead, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(filesSeen) / seconds : 0;
  return formatString("kestro: %llu files seen, %llu read, %.0f files a second",
                      static_cast<unsigned long long>(filesSeen),
                      static_cast<unsigned long long>(tagsRead), rate);
}

}  // namespace kestro
