// Lists volume paths from several threads at once for a while and prints the
// listings completed per second. Each listing reads a whole directory with
// opendir/readdir. Paths are taken in turn from PATHS_FILE (one relative path
// a line), each at most once, so that every listing reaches the volume
// rather than a cached copy.
//   lister MOUNT_POINT PATHS_FILE SECONDS THREADS
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: lister MOUNT_POINT PATHS_FILE SECONDS THREADS\n");
    return 2;
  }
  const std::string mountPoint = argv[1];
  std::vector<std::string> paths;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) paths.push_back(mountPoint + "/" + line);
  const double seconds = std::strtod(argv[3], nullptr);
  const int threads = std::atoi(argv[4]);

  std::atomic<std::size_t> next{0};
  std::atomic<long> listings{0}, entries{0}, failures{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (std::chrono::steady_clock::now() < deadline) {
        const std::size_t index = next++;
        if (index >= paths.size()) return;
        DIR* dir = opendir(paths[index].c_str());
        if (dir == nullptr) {
          ++failures;
          continue;
        }
        long count = 0;
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
        entries += count;
        ++listings;
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto& worker : workers) worker.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f listings/s (%ld listings, %ld entries, %ld failures, %.2f s%s)\n",
              static_cast<double>(listings) / elapsed, listings.load(), entries.load(),
              failures.load(), elapsed, next >= paths.size() ? ", ran out of paths" : "");
  return failures == 0 ? 0 : 1;
}
