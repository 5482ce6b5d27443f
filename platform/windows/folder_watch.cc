// Not yet backed on Windows, where ReadDirectoryChangesW on the music folder
// with its subtree would give it with one handle: a watch that is never
// available, so that a follower of the music folder refreshes it from time
// to time instead.
#include "platform/folder_watch.h"

namespace kestro {

struct FolderWatch::System {};

FolderWatch::FolderWatch() : problem_("following a folder's changes is not available on this system") {}

FolderWatch::~FolderWatch() = default;

bool FolderWatch::available() const { return false; }

std::optional<WatchFailure> FolderWatch::watch(const std::string&) {
  return WatchFailure{false, problem_};
}

void FolderWatch::forgetBelow(const std::string&) {}

bool FolderWatch::watches(const std::string&) const { return false; }

FolderWatch::Outcome FolderWatch::wait(int, std::vector<WatchedChange>&) { return Outcome::kStopped; }

void FolderWatch::stop() {}

}  // namespace kestro
