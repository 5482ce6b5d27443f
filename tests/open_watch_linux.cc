/*
 * Learns of opens through inotify: watch() ties a label to the descriptor the kernel returns, and
 * opened() drains the queue and turns each event back into its label. The last function tries this
 * on a FIFO of its own to see how the running kernel treats an O_PATH look.
 */
#include "tests/open_watch_linux.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestro::testing {

// Non-blocking, so that the read loop in opened() ends on an empty queue instead of waiting.
OpenWatch::OpenWatch() : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

OpenWatch::~OpenWatch() {
  if (inotify_ >= 0) ::close(inotify_);
}

bool OpenWatch::watch(const std::string& path, const std::string& label) {
  if (inotify_ < 0) return false;
  const int watched = ::inotify_add_watch(inotify_, path.c_str(), IN_OPEN);
  if (watched < 0) return false;
  // Watching the same inode again gives the same descriptor, so the later label replaces the
  // earlier.
  labels_[watched] = label;
  return true;
}

std::vector<std::string> OpenWatch::opened() {
  std::vector<std::string> labels;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // An overflow event belongs to no watch (its wd is -1), so it is told apart before the label
      // look-up.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        labels.push_back("events lost");
      } else if ((event->mask & IN_OPEN) != 0) {
        const auto label = labels_.find(event->wd);
        labels.push_back(label != labels_.end() ? label->second : "an unknown watch");
      }
      at += sizeof(inotify_event) + event->len;
    }
  }
  return labels;
}

std::string whyOpensCannotBeToldFromLooks() {
  char folder[] = "/tmp/kestro-open-watch-XXXXXX";
  if (::mkdtemp(folder) == nullptr)
    return std::string("cannot make a folder: ") + std::strerror(errno);
  const std::string fifo = std::string(folder) + "/fifo";
  std::string reason;
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    reason = std::string("cannot make a FIFO: ") + std::strerror(errno);
  } else {
    OpenWatch watch;
    if (!watch.watch(fifo, "fifo")) {
      reason = std::string("inotify refuses a watch: ") + std::strerror(errno);
    } else {
      // An O_PATH open does not wait for a writer, as a plain read-only open of a FIFO would.
      const int looked = ::open(fifo.c_str(), O_PATH | O_CLOEXEC);
      if (looked >= 0) ::close(looked);
      if (!watch.opened().empty()) reason = "this kernel reports an O_PATH descriptor as an open";
    }
    ::unlink(fifo.c_str());
  }
  ::rmdir(folder);
  return reason;
}

}  // namespace kestro::testing
