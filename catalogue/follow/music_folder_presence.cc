/*
 * Compares the folder now at the path with the one last found there, reporting each change once.
 */
#include "catalogue/follow/music_folder_presence.h"

#include <utility>

namespace kestro {

MusicFolderPresence::MusicFolderPresence(std::string musicFolder)
    : musicFolder_(std::move(musicFolder)), known_(presentFolderAt(musicFolder_)), missing_(!known_) {}

MusicFolderPresence::Change MusicFolderPresence::look() {
  std::optional<PresentFolder> now = presentFolderAt(musicFolder_);
  const bool unmounted = now && known_ && known_->topOfMount && !now->topOfMount && now->empty;
  if (!now || unmounted) {
    if (missing_) return Change::kNone;
    // known_ stays as it was: replaced by the bare mount folder, it would make the next look
    // report kCameBack.
    missing_ = true;
    return now ? Change::kUnmounted : Change::kWent;
  }
  const bool cameBack = missing_;
  // After an absence, even a different folder counts as kCameBack.
  const bool replaced = !cameBack && known_ && !known_->sameFolderAs(*now);
  missing_ = false;
  known_ = std::move(now);
  if (cameBack) return Change::kCameBack;
  return replaced ? Change::kReplaced : Change::kNone;
}

}  // namespace kestro
