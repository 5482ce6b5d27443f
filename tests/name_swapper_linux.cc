/*
 * Puts kept files at one name in turn, from a background thread. The constructor makes the files
 * and gives up at the first failure, leaving the reason in problem_, which keeps start() from
 * running. The thread and stop() both swap through putAtName(), so stop() joins the thread before
 * its own last swap.
 */
#include "tests/name_swapper_linux.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kestro::testing {
namespace {

std::string failed(const char* call, const std::string& path) {
  return std::string(call) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

NameSwapper::NameSwapper(std::string name, const std::string& keepFolder, const Bytes& bytes)
    : name_(std::move(name)),
      incoming_(keepFolder + "/incoming"),
      regular_(keepFolder + "/regular"),
      fifo_(keepFolder + "/fifo") {
  if (::mkdir(keepFolder.c_str(), 0755) != 0) {
    problem_ = failed("mkdir", keepFolder);
    return;
  }
  if (!writeFile(regular_, bytes)) {
    problem_ = "cannot write " + regular_;
    return;
  }
  if (::mkfifo(fifo_.c_str(), 0644) != 0) {
    problem_ = failed("mkfifo", fifo_);
    return;
  }
  kinds_ = {regular_, fifo_};
  const std::string device = keepFolder + "/device";
  // A failure here is kept apart from problem_: the swapping then goes on with two kinds.
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    device_ = device;
    kinds_.push_back(device_);
  } else {
    whyNoDevice_ = failed("mknod", device);
  }
  if (!putAtName(regular_)) problem_ = failed("link and rename", regular_);
}

NameSwapper::~NameSwapper() {
  stop();
}

bool NameSwapper::putAtName(const std::string& kept) {
  // A rename onto another name of the same file does nothing and leaves
  // the incoming name behind.
  if (::unlink(incoming_.c_str()) != 0 && errno != ENOENT) return false;
  // The link gives the kept inode a second name, and the rename replaces name_ in one step, so a
  // reader never finds the name missing between turns.
  return ::link(kept.c_str(), incoming_.c_str()) == 0 &&
         ::rename(incoming_.c_str(), name_.c_str()) == 0;
}

void NameSwapper::start() {
  // Assigning over a thread that is still joinable would end the process.
  if (!problem_.empty() || thread_.joinable()) return;
  stopping_ = false;
  swapping_ = true;
  thread_ = std::thread([this] { swap(); });
}

void NameSwapper::swap() {
  while (!stopping_.load()) {
    for (const std::string& kept : kinds_) {
      if (!putAtName(kept)) {
        problem_ = failed("link and rename", kept);
        swapping_ = false;
        return;
      }
    }
    ++rounds_;
  }
}

void NameSwapper::stop() {
  stopping_ = true;
  if (!thread_.joinable()) return;
  thread_.join();
  swapping_ = false;
  // An earlier failure is kept, not overwritten.
  if (problem_.empty() && !putAtName(regular_)) problem_ = failed("link and rename", regular_);
}

}  // namespace kestro::testing
