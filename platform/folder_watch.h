// What the system tells of changes in a folder tree while they happen: which
// entries of which watched folders were written, made, deleted or moved, or
// that it lost some of that. A watch reports "this may have changed"; what
// to read again, and when, is its caller's to decide
// (catalogue/follow/catalogue_follower.h).
//
// Folders are added one by one, each for its own entries, as the caller
// finds them (where the system watches a whole subtree with one handle, as
// Windows does, the first folder added brings everything below it); a folder reached through a link is watched where the link
// leads and reported under the path it was added with (under each, when
// added under several).
//
// Thread safety: one thread adds folders and waits; stop() may be called
// from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestro {

struct WatchedChange {
  enum class Kind {
    kWritten,  // a file was written and closed, or moved in: complete
    kMade,     // a file appeared (it may still be being written)
    kActive,   // a file is being written
    kGone,     // deleted or moved away
  };
  std::string folder;  // the watched folder, a Windows path ending with a backslash
  std::string name;    // the entry's Windows name
  Kind kind = Kind::kWritten;
  // The entry is a folder or leads to one (for kGone: was a folder).
  bool isFolder = false;
};

struct WatchFailure {
  // The system's limit of watched folders is reached: what is watched stays
  // watched, but no more can be.
  bool limitReached = false;
  std::string reason;  // for a person, naming the limit and how to raise it
};

// The system's watch is made by makeFolderWatch(); tests give a follower
// one of their own, so that what the system does rarely (drop reports, run
// out of watches) can be made to happen.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;

  // Whether the system gives a watch at all; when not, problem() says why.
  virtual bool available() const = 0;
  virtual const std::string& problem() const = 0;

  // Watches the entries of `windowsFolder` (ending with a backslash).
  virtual std::optional<WatchFailure> watch(const std::string& windowsFolder) = 0;
  // Stops watching `windowsFolder` and every folder added below it (by
  // path): they moved away, and are added again where they went.
  virtual void forgetBelow(const std::string& windowsFolder) = 0;
  // Whether `windowsFolder` was added and is still watched.
  virtual bool watches(const std::string& windowsFolder) const = 0;

  enum class Outcome {
    kChanges,     // `changes` got what happened (possibly nothing, on a timeout)
    kLostEvents,  // the system dropped reports: anything may have changed
    kStopped,     // stop() was called
  };
  // Waits up to `waitMs` milliseconds (-1: without limit) for reports and
  // appends the changes they tell to `changes`.
  virtual Outcome wait(int waitMs, std::vector<WatchedChange>& changes) = 0;
  // Makes wait() return kStopped, now or when next called.
  virtual void stop() = 0;
};

// The system's watch; never null, possibly not available().
std::unique_ptr<FolderWatch> makeFolderWatch();

}  // namespace kestro
