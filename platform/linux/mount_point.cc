/*
 * Decides whether a folder can take a volume, and gets a drive's folder ready for one. One check
 * only looks and returns the reason against the folder, empty when there is none;
 * prepareMountPoint also makes folders, unmounts a volume left behind and writes its reasons to
 * standard error. Both learn from the kernel's mount table whether a kestro volume is there, since
 * a volume whose process has ended can no longer be asked through its own path. Preparing
 * therefore deals with such a volume first, and only then makes the folder, examines it and checks
 * that it is empty.
 */
#include "platform/linux/mount_point.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/dokan.h"
#include "platform/drive_map.h"
#include "platform/linux/abandoned_volume.h"

namespace kestro {
namespace {

// Mount points in /proc/self/mountinfo escape space, tab, newline and
// backslash as three octal digits.
std::string decodedMountInfoPath(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    // The bound comes first, as octal reads field unchecked. In "my\040disk" the digits 040 give
    // 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      path += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      // With the loop's own step this passes all four characters, so a decoded backslash never
      // starts another escape: "\134040" becomes "\040", not a space.
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

// Whether a kestro volume is mounted at `mountPoint` (of any process).
bool isKestroVolume(const std::string& mountPoint) {
  // Only the parent is resolved. Resolving the last part would ask the volume itself, which fails
  // once its process has ended. A bare "vol" in /home/u becomes "/home/u/vol", the absolute form
  // the mount table uses.
  const std::size_t slash = mountPoint.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : mountPoint.substr(0, slash);
  char* resolved = ::realpath(parent.empty() ? "/" : parent.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string absolute =
      std::string(resolved) + "/" +
      (slash == std::string::npos ? mountPoint : mountPoint.substr(slash + 1));
  // realpath allocated this, as it was given no buffer.
  std::free(resolved);
  std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return false;
  bool found = false;
  char line[4096];
  while (!found && std::fgets(line, sizeof line, mounts) != nullptr) {
    // id parent major:minor root mount-point options ... - type source ...
    char point[4096], type[256];
    // The first four fields are skipped and the fifth is the mount point; 4095 leaves room for the
    // closing null.
    if (std::sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1) continue;
    // The number of optional fields varies, so the type is found after the lone dash. A path
    // cannot hold " - ", its spaces being escaped.
    const char* separator = std::strstr(line, " - ");
    if (separator == nullptr || std::sscanf(separator + 3, "%255s", type) != 1) continue;
    found = std::strcmp(type, "fuse.kestro") == 0 && decodedMountInfoPath(point) == absolute;
  }
  std::fclose(mounts);
  return found;
}

}  // namespace

// Changes nothing on disk, and returns an empty string when the folder can be used.
std::string unusableMountPoint(const std::string& place) {
  struct stat info;
  if (::stat(place.c_str(), &info) != 0) {
    // FUSE answers ENOTCONN when the process serving the volume is gone.
    if (errno == ENOTCONN) {
      return "a volume that is no longer served is mounted there (fusermount3 -u " + place +
             " removes it)";
    }
    return errno == ENOENT ? "it does not exist" : std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  // A mount point is on another device than the folder it is in (a bind
  // mount of the same file system is the rare exception and is left to the
  // kernel to refuse).
  struct stat parent;
  // The root folder is its own parent, so its device matches; the equal inode number is what shows
  // it to be a mount point.
  if (::stat((place + "/..").c_str(), &parent) == 0 &&
      (parent.st_dev != info.st_dev || parent.st_ino == info.st_ino)) {
    return isKestroVolume(place) ? "a kestro volume is already mounted there"
                                 : "something is already mounted there";
  }
  DIR* dir = ::opendir(place.c_str());
  if (dir == nullptr) return std::strerror(errno);
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  }
  ::closedir(dir);
  return empty ? "" : "it is not empty";
}

void reportMountFailure(const std::string& mountPoint, const std::string& reason) {
  writeStandardError("kestro: cannot mount " + mountPoint + ": " + reason + "\n");
}

// The mount point must be an empty folder; a drive's is made when missing,
// a folder the user named (letter '\0') must be there.
bool prepareMountPoint(const std::string& mountPoint, char letter) {
  const bool atDrive = letter != '\0';
  if (atDrive) {
    const std::string root = driveMapRoot();
    std::string partial;
    // Makes each level in turn: for "/a/b" first "/a", then, when no slash is left, the whole
    // path. Results are passed over because a level that exists already fails with EEXIST.
    for (std::size_t slash = 0; slash != std::string::npos;) {
      slash = root.find('/', slash + 1);
      partial = root.substr(0, slash);
      if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
    }
  }
  // This must precede the stat below, which would fail with ENOTCONN on a volume left behind and
  // end the attempt before it could be unmounted.
  if (isKestroVolume(mountPoint)) {
    const std::string volume =
        atDrive ? "drive " + std::string(1, static_cast<char>(letter >= 'a' && letter <= 'z'
                                                                   ? letter - 'a' + 'A'
                                                                   : letter))
                : std::string("a kestro volume");
    // A volume that still answers is in use and is left alone; only one that does not is
    // unmounted.
    if (!volumeNoLongerAnswers(mountPoint)) {
      writeStandardError("kestro: " + volume + " is already mounted at " + mountPoint +
                         "; unmount it with fusermount3 -u " + mountPoint + "\n");
      return false;
    }
    // Its kestro is gone: nothing can serve that volume again.
    const std::string failure = unmountAbandonedVolume(mountPoint);
    if (!failure.empty()) {
      reportMountFailure(mountPoint, "a kestro that has ended left " + volume +
                                         " mounted there, and it cannot be unmounted: " + failure);
      return false;
    }
    writeStandardError("kestro: " + volume + " was left mounted at " + mountPoint +
                       " by a kestro that has ended; unmounted it\n");
  }
  // EEXIST also comes back for a plain file of that name, which the S_ISDIR check below refuses.
  if (atDrive && ::mkdir(mountPoint.c_str(), 0755) != 0 && errno != EEXIST) {
    reportMountFailure(mountPoint, std::strerror(errno));
    return false;
  }
  struct stat info;
  if (::stat(mountPoint.c_str(), &info) != 0) {
    // Still possible here for a mount that isKestroVolume did not recognise, such as another
    // program's FUSE file system.
    if (errno == ENOTCONN) {
      reportMountFailure(mountPoint, "a volume that is no longer served is still mounted there "
                                     "(fusermount3 -u " + mountPoint + " removes it)");
    } else {
      reportMountFailure(mountPoint, std::strerror(errno));
    }
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    reportMountFailure(mountPoint, "not a folder");
    return false;
  }
  DIR* dir = ::opendir(mountPoint.c_str());
  if (dir == nullptr) {
    reportMountFailure(mountPoint, std::strerror(errno));
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    // readdir lists these two even in an empty folder.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
    }
  }
  ::closedir(dir);
  if (!empty) reportMountFailure(mountPoint, "the folder is not empty");
  return empty;
}

}  // namespace kestro
