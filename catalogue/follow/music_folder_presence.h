// Whether the music folder is still the folder the catalogue follows. A
// watch reports changes among the folder's entries, never that the folder
// itself was deleted and made again, moved away with another made in its
// place, reached through a link pointed elsewhere, or had its disk
// unmounted; the follower looks at it every few seconds and before each
// batch, and learns here what happened since the last look.
//
// A disk unmounted from the music folder usually leaves the empty folder
// it was mounted on: that counts as the music folder gone, not as a
// library emptied, so the catalogue keeps its files until the disk is back.
//
// Thread safety: one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "platform/folder_presence.h"

namespace kestro {

class MusicFolderPresence {
 public:
  enum class Change {
    kNone,
    kWent,       // no folder there any more
    kUnmounted,  // the disk it was on was unmounted from it
    kCameBack,   // a folder is there again after it went
    kReplaced,   // another folder is there, without a moment of none
  };

  // Looks at `musicFolder` (a Windows path ending with a backslash) now.
  explicit MusicFolderPresence(std::string musicFolder);

  // Looks again, and says what changed since the last look.
  Change look();
  // Gone or unmounted, and not back yet.
  bool missing() const { return missing_; }

 private:
  std::string musicFolder_;
  // The folder last found there, kept while it is missing.
  std::optional<PresentFolder> known_;
  bool missing_ = false;
};

}  // namespace kestro
