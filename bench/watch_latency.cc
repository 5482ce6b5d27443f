// Measures how soon a file written into the music folder of a volume mounted
// with --watch shows in a listing of the volume: from the writer's close to
// the first listing that holds its name, polled as fast as listings come.
// Prints p50 and p99 in milliseconds, for single files written one at a
// time and for a burst of files written as fast as they can be.
//   watch_latency MUSIC_FOLDER LISTED_FOLDER TEMPLATE_FILE SINGLES BURST
// Files are written to MUSIC_FOLDER/latency-<n>/ as copies of TEMPLATE_FILE,
// whose tags put them in LISTED_FOLDER (a folder of the volume).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::set<std::string> listing(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
  ::closedir(dir);
  return names;
}

void writeFile(const std::string& path, const std::string& bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (descriptor < 0 || ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(descriptor);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Writes `count` files into `folder` (as fast as possible), and returns the
// milliseconds from each one's close until `listed` first showed it.
std::vector<double> measure(const std::string& folder, const std::string& listed, const std::string& bytes,
                            int count, bool oneAtATime, const std::string& prefix) {
  ::mkdir(folder.c_str(), 0755);
  std::map<std::string, double> seen;
  std::atomic<bool> done{false};
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i) + ".mp3");
  std::vector<Clock::time_point> closedAt(names.size());
  std::atomic<std::size_t> written{0};
  std::atomic<std::size_t> shownCount{0};
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  std::thread poller([&] {
    std::size_t found = 0;
    std::vector<bool> shown(names.size(), false);
    while (found < names.size() && Clock::now() < deadline) {
      const std::set<std::string> now = listing(listed);
      const Clock::time_point at = Clock::now();
      const std::size_t upTo = written.load();
      for (std::size_t i = 0; i < upTo; ++i) {
        if (shown[i] || now.count(names[i]) == 0) continue;
        shown[i] = true;
        ++found;
        ++shownCount;
        seen[names[i]] = std::chrono::duration<double, std::milli>(at - closedAt[i]).count();
      }
    }
    done = true;
  });
  for (std::size_t i = 0; i < names.size(); ++i) {
    writeFile(folder + "/" + names[i], bytes);
    closedAt[i] = Clock::now();
    written = i + 1;
    if (oneAtATime) {
      while (shownCount <= i && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Apart, so that each is a batch of its own.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  poller.join();
  std::vector<double> latencies;
  for (const auto& [name, ms] : seen) latencies.push_back(ms);
  if (latencies.size() != names.size()) {
    std::fprintf(stderr, "only %zu of %zu files showed\n", latencies.size(), names.size());
  }
  return latencies;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: watch_latency MUSIC_FOLDER LISTED_FOLDER TEMPLATE_FILE SINGLES BURST\n");
    return 2;
  }
  const std::string music = argv[1], listed = argv[2];
  std::ifstream in(argv[3], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int singles = std::atoi(argv[4]), burst = std::atoi(argv[5]);
  const std::vector<double> one = measure(music + "/latency-single", listed, bytes, singles, true, "single ");
  const std::vector<double> many = measure(music + "/latency-burst", listed, bytes, burst, false, "burst ");
  std::printf("%.1f %.1f %.1f %.1f\n", percentile(one, 0.5), percentile(one, 0.99), percentile(many, 0.5),
              percentile(many, 0.99));
  return 0;
}
