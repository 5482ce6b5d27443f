#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/drive_map.h"

namespace kestro {

ReadOnlyFile::ReadOnlyFile(const std::string& windowsPath) {
  const auto path = hostPathOf(windowsPath);
  if (!path) {
    error_ = "not a path on a drive";
    return;
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait forever for
  // a writer. O_NOCTTY: a terminal device must not become ours.
  const int descriptor = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat info;
  if (::fstat(descriptor, &info) != 0) {
    error_ = std::strerror(errno);
    ::close(descriptor);
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    error_ = "not a regular file";
    ::close(descriptor);
    return;
  }
  descriptor_ = descriptor;
  size_ = static_cast<long long>(info.st_size);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::string ReadOnlyFile::readAt(long long offset, std::size_t length) const {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (descriptor_ >= 0 && done < length) {
    const ssize_t n = ::pread(descriptor_, bytes.data() + done, length - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace kestro
