#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestro {

std::string createPrivateFile(const std::string& path, const std::string& rightsOf) {
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat model;
  if (!rightsOf.empty() && ::stat(rightsOf.c_str(), &model) == 0) mode = model.st_mode & 07777;
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (file < 0) return std::strerror(errno);
  // A file that was there already, and the umask, would leave other rights.
  const bool set = ::fchmod(file, mode) == 0;
  const int error = errno;
  ::close(file);
  return set ? "" : std::strerror(error);
}

}  // namespace kestro
