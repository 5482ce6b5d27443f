// The least a refresh must do: list every folder below FOLDER and take
// every entry's state (one fstatat each, from the open folder), on THREADS
// threads that share the folders still to list. Prints the seconds it took
// and the entries looked at.
//   state_floor FOLDER THREADS
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Work {
  std::mutex mutex;
  std::condition_variable more;
  std::deque<std::string> folders;
  int listing = 0;  // threads listing a folder now
  long entries = 0;
};

void listFolders(Work& work) {
  std::unique_lock<std::mutex> lock(work.mutex);
  long entries = 0;
  for (;;) {
    work.more.wait(lock, [&] { return !work.folders.empty() || work.listing == 0; });
    if (work.folders.empty()) break;
    const std::string folder = std::move(work.folders.front());
    work.folders.pop_front();
    ++work.listing;
    lock.unlock();
    std::vector<std::string> below;
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
      alignas(dirent64) char buffer[32 * 1024];
      for (;;) {
        const ssize_t got = ::getdents64(descriptor, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
          at += entry->d_reclen;
          if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
          struct stat info;
          if (::fstatat(descriptor, entry->d_name, &info, 0) != 0) continue;
          ++entries;
          if (S_ISDIR(info.st_mode)) below.push_back(folder + "/" + entry->d_name);
        }
      }
      ::close(descriptor);
    }
    lock.lock();
    --work.listing;
    for (std::string& next : below) work.folders.push_back(std::move(next));
    work.more.notify_all();
  }
  work.entries += entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: state_floor FOLDER THREADS\n");
    return 2;
  }
  const int threads = std::max(1, std::atoi(argv[2]));
  const auto start = std::chrono::steady_clock::now();
  Work work;
  work.folders.push_back(argv[1]);
  std::vector<std::thread> listers;
  for (int i = 0; i < threads; ++i) listers.emplace_back([&] { listFolders(work); });
  for (std::thread& lister : listers) lister.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %ld\n", took.count(), work.entries);
  return 0;
}
