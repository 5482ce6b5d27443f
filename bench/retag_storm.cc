// A tagger's storm beside a player: rewrites the tags of FILES files of a
// music folder mounted with --watch, evenly over SECONDS (each file once;
// every other one written aside and renamed over it, as tag editors save),
// while a player lists the volume's root and an artist's folder and, on a
// playable volume, reads a file through it, over and over. Samples the
// mounted kestro's memory (VmRSS of PID) every 0.2 s. At the end it writes
// one more file and waits for it to show: the follower takes changes in
// order, so every rewrite before it is in by then.
//   retag_storm MUSIC_FOLDER MOUNT_POINT FILES SECONDS PID ROUND
// (ROUND goes into each new title, so that each storm changes every file.)
// Prints: errors seen by the player, listings and reads done, the peak and
// the last VmRSS in KiB, and the seconds from the last write to the marker
// showing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/id3_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestro::testing::Bytes;

// The error of listing `folder`, 0 when it was read whole; the names that
// are not tag folders in `files` (a volume without --playable leaves a
// file's kind to stat).
int listFolder(const std::string& folder, std::vector<std::string>* files) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return errno;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (files != nullptr && entry->d_type != DT_DIR) files->push_back(entry->d_name);
  }
  const int error = errno;
  ::closedir(dir);
  return error;
}

int readWhole(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  if (descriptor < 0) return errno;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0) {
  }
  const int error = got < 0 ? errno : 0;
  ::close(descriptor);
  return error;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (descriptor < 0 ||
      ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(descriptor);
}

// Every .mp3 below `folder`, in a stable order.
void collect(const std::string& folder, std::vector<std::string>& paths) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat about {};
    if (::lstat(path.c_str(), &about) != 0) continue;
    if (S_ISDIR(about.st_mode)) {
      collect(path, paths);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0) {
      paths.push_back(path);
    }
  }
}

long residentKiB(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

Bytes retagged(std::size_t index, const std::string& round) {
  return kestro::testing::concat({kestro::testing::Id3v2Writer(3)
                                      .text("TIT2", "Storm " + std::to_string(index) + " " + round)
                                      .text("TALB", "Album " + std::to_string(index / 10))
                                      .text("TPE1", "Artist " + std::to_string(index / 100))
                                      .text("TCON", "(17)")
                                      .bytes(),
                                  kestro::testing::mpegAudio(2)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: retag_storm MUSIC_FOLDER MOUNT_POINT FILES SECONDS PID ROUND\n");
    return 2;
  }
  const std::string music = argv[1], mount = argv[2], pid = argv[5];
  const std::size_t files = std::strtoul(argv[3], nullptr, 10);
  const double seconds = std::atof(argv[4]);
  std::vector<std::string> paths;
  collect(music, paths);
  if (paths.size() > files) paths.resize(files);

  // A volume without --playable has no file to read.
  std::vector<std::string> first;
  listFolder(mount, &first);
  struct stat about {};
  const bool playable = !first.empty() && ::stat((mount + "/" + first.front()).c_str(), &about) == 0 &&
                        S_ISREG(about.st_mode);
  std::atomic<bool> storming{true};
  std::atomic<long> errors{0}, listings{0}, reads{0}, peak{0};
  std::thread player([&] {
    while (storming) {
      std::vector<std::string> root;
      if (listFolder(mount, &root) != 0) ++errors;
      // A value that no file has at the moment is no folder: no error.
      const int artist = listFolder(mount + "/artist=Artist 7", nullptr);
      if (artist != 0 && artist != ENOENT) ++errors;
      listings += 2;
      if (!root.empty() && playable) {
        const int read = readWhole(mount + "/" + root[static_cast<std::size_t>(listings) % root.size()]);
        if (read != 0 && read != ENOENT) ++errors;
        ++reads;
      }
    }
  });
  std::thread sampler([&] {
    while (storming) {
      peak = std::max(peak.load(), residentKiB(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Bytes bytes = retagged(i, argv[6]);
    if (i % 2 == 0) {
      writeFile(paths[i], bytes);
    } else {
      writeFile(paths[i] + ".part", bytes);
      std::rename((paths[i] + ".part").c_str(), paths[i].c_str());
    }
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds * static_cast<double>(i + 1) /
                                                                            static_cast<double>(paths.size()))));
  }
  const Clock::time_point lastWrite = Clock::now();
  // Of this storm alone: an earlier storm's marker is in the catalogue.
  const std::string marker = std::string("Storm Marker ") + argv[6];
  ::mkdir((music + "/storm-marker").c_str(), 0755);
  ::unlink((music + "/storm-marker/marker.mp3").c_str());
  writeFile(music + "/storm-marker/marker.mp3",
            kestro::testing::concat({kestro::testing::Id3v2Writer(3).text("TPE1", marker).bytes(),
                                     kestro::testing::mpegAudio(2)}));
  const Clock::time_point deadline = lastWrite + std::chrono::seconds(600);
  bool shown = false;
  while (!shown && Clock::now() < deadline) {
    std::vector<std::string> marked;
    shown = listFolder(mount + "/artist=" + marker, &marked) == 0 &&
            std::find(marked.begin(), marked.end(), "marker.mp3") != marked.end();
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double settled = std::chrono::duration<double>(Clock::now() - lastWrite).count();
  storming = false;
  player.join();
  sampler.join();
  std::printf("%ld %ld %ld %ld %ld %.1f%s\n", errors.load(), listings.load(), reads.load(), peak.load(),
              residentKiB(pid), settled, shown ? "" : " (the marker never showed)");
  return shown ? 0 : 1;
}
