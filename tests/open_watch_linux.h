// Which chosen files were opened, by any process, as the kernel reports
// opens. Each file is watched by its own inode, so an open through any of
// its names counts (a link to it, the name it was renamed to), and a look
// at it (stat, or an O_PATH descriptor that names it without opening it)
// does not. Not thread-safe: one thread watches and asks.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestro::testing {

class OpenWatch {
 public:
  OpenWatch();
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Watches the file `path` leads to, links followed; its opens are
  // reported as `label`. False when the kernel refuses the watch.
  bool watch(const std::string& path, const std::string& label);

  // The label of each open since the last call (opens of one file in a row
  // that nobody read in between may come as one); "events lost" stands for
  // opens the kernel could not queue, which may have been of any watched
  // file.
  std::vector<std::string> opened();

 private:
  int inotify_;
  std::map<int, std::string> labels_;
};

// Empty where the kernel tells an open from an O_PATH look; else why a
// test that counts opens cannot tell here (kernels before 6.5 report an
// O_PATH descriptor as an open).
std::string whyOpensCannotBeToldFromLooks();

}  // namespace kestro::testing
