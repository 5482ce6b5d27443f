#include "platform/linux/abandoned_volume.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace kestro {
namespace {

// fusermount3's own messages would be a second line for one event, so its
// outputs go nowhere; how it ended is enough to know what happened.
int runFusermount(std::vector<std::string> arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int descriptor : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", O_RDWR, 0);
  }
  arguments.insert(arguments.begin(), "fusermount3");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failure = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) return -failure;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// stat is no probe: the kernel answers it for the root from what it keeps,
// without asking anyone. statfs always goes to the volume, whose kestro
// answers it without a trace line; a volume without its kestro fails it at
// once with ENOTCONN. A kestro that is alive but slow to answer (every
// thread busy, or stopped) counts as alive, so the wait is bounded; the
// probe left waiting ends with this process.
bool volumeNoLongerAnswers(const std::string& mountPoint) {
  struct Probe {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    int error = 0;
  };
  const auto probe = std::make_shared<Probe>();
  std::thread([probe, mountPoint] {
    struct statvfs info;
    const int error = ::statvfs(mountPoint.c_str(), &info) == 0 ? 0 : errno;
    std::lock_guard<std::mutex> lock(probe->mutex);
    probe->answered = true;
    probe->error = error;
    probe->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(probe->mutex);
  probe->done.wait_for(lock, std::chrono::seconds(2), [&] { return probe->answered; });
  return probe->answered && probe->error == ENOTCONN;
}

std::string unmountAbandonedVolume(const std::string& mountPoint) {
  if (runFusermount({"-u", mountPoint}) == 0) return {};
  const int lazily = runFusermount({"-u", "-z", mountPoint});
  if (lazily == 0) return {};
  if (lazily < 0) return std::string("cannot run fusermount3: ") + std::strerror(-lazily);
  return "fusermount3 -u -z " + mountPoint + " failed";
}

}  // namespace kestro
