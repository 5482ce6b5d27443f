#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/drive_map.h"

namespace kestro {
namespace {

std::uint64_t windowsTime(const timespec& time) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  const std::int64_t seconds = static_cast<std::int64_t>(time.tv_sec) + kSecondsFrom1601To1970;
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 10000000u +
         static_cast<std::uint64_t>(time.tv_nsec) / 100u;
}

RegularFileStatus statusOf(const struct stat& info) {
  RegularFileStatus status;
  status.size = static_cast<long long>(info.st_size);
  // Linux keeps no creation time that every file system has; the last
  // change of the contents stands in for it.
  status.creationTime = windowsTime(info.st_mtim);
  status.lastAccessTime = windowsTime(info.st_atim);
  status.lastWriteTime = windowsTime(info.st_mtim);
  status.access.known = 1;
  status.access.owner = static_cast<std::uint32_t>(info.st_uid);
  status.access.group = static_cast<std::uint32_t>(info.st_gid);
  // Set-id and sticky bits are left behind: a file that is set-user-id where
  // it lives must not become so wherever the volume is mounted.
  status.access.permissions = static_cast<std::uint32_t>(info.st_mode & 0777);
  return status;
}

// Closes the descriptor it holds unless it was released.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return descriptor_; }
  int release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_;
};

}  // namespace

std::optional<RegularFileStatus> regularFileStatus(const std::string& windowsPath) {
  const auto path = hostPathOf(windowsPath);
  if (!path) return std::nullopt;
  struct stat info;
  if (::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return statusOf(info);
}

ReadOnlyFile::ReadOnlyFile(const std::string& windowsPath) {
  const auto path = hostPathOf(windowsPath);
  if (!path) {
    error_ = "not a path on a drive";
    return;
  }
  // Opening is itself an act on a FIFO (it wakes a writer waiting for a
  // reader) or a device (a tape rewinds, a modem line hangs up), and a
  // writer of the folder may make the name lead to one at any moment, also
  // between a look at the name and an open of it. So the name is resolved
  // once, links followed, into a descriptor that only holds what it leads
  // to (O_PATH opens nothing), that very file is asked what it is, and only
  // a regular file is opened, through that descriptor and not by the name.
  const Descriptor located(::open(path->c_str(), O_PATH | O_CLOEXEC));
  if (located.get() < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat seen;
  if (::fstat(located.get(), &seen) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (!S_ISREG(seen.st_mode)) {
    error_ = "not a regular file";
    return;
  }
  // The descriptor's entry in /proc leads to the file it holds, whatever its
  // name leads to by now; the open checks the caller's read permission as
  // an open by name would. O_NONBLOCK keeps a lease another process holds
  // from blocking the open.
  const std::string held = "/proc/self/fd/" + std::to_string(located.get());
  Descriptor opened(::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (opened.get() < 0) {
    // Without /proc only the name is left to open, and that is what may
    // lead elsewhere by now: the file stays closed.
    error_ = errno == ENOENT ? "cannot open it through /proc/self/fd, which needs /proc mounted"
                             : std::strerror(errno);
    return;
  }
  struct stat info;
  if (::fstat(opened.get(), &info) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (!S_ISREG(info.st_mode) || info.st_dev != seen.st_dev || info.st_ino != seen.st_ino) {
    error_ = "not a regular file";
    return;
  }
  descriptor_ = opened.release();
  size_ = static_cast<long long>(info.st_size);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::string ReadOnlyFile::readAt(long long offset, std::size_t length) const {
  std::string bytes(length, '\0');
  const long long done = readInto(offset, bytes.data(), length);
  bytes.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
  return bytes;
}

long long ReadOnlyFile::readInto(long long offset, void* buffer, std::size_t length) const {
  if (descriptor_ < 0) return -1;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(descriptor_, bytes + done, length - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) return -1;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

std::optional<RegularFileStatus> ReadOnlyFile::status() const {
  struct stat info;
  if (descriptor_ < 0 || ::fstat(descriptor_, &info) != 0) return std::nullopt;
  return statusOf(info);
}

}  // namespace kestro
