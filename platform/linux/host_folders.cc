#include "platform/host_folders.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/linux/shared_volume.h"

namespace kestro {
namespace {

struct Numbers {
  std::mutex mutex;
  // The folders in the order numbered (number - 1), and the number of each.
  // The map's keys view the deque's strings, which never move.
  std::deque<std::string> folders;
  std::unordered_map<std::string_view, std::uint32_t> numbers;
};

Numbers& numbers() {
  static Numbers* kept = new Numbers;  // used by threads that may outlive main
  return *kept;
}

}  // namespace

// Only another user is shown less than everything.
bool hostFoldersAskedFor() { return sharedWithOtherUsers(); }

std::uint32_t hostFolderNumber(std::string_view windowsFolder) {
  // A listing gives the files of one folder one after another, so most
  // calls ask for the folder the last one asked for, without the lock.
  thread_local std::string lastFolder;
  thread_local std::uint32_t lastNumber = 0;
  if (lastNumber != 0 && windowsFolder == lastFolder) return lastNumber;
  Numbers& all = numbers();
  std::uint32_t number;
  {
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto known = all.numbers.find(windowsFolder);
    if (known != all.numbers.end()) {
      number = known->second;
    } else {
      all.folders.emplace_back(windowsFolder);
      number = static_cast<std::uint32_t>(all.folders.size());
      all.numbers.emplace(all.folders.back(), number);
    }
  }
  lastFolder.assign(windowsFolder);
  lastNumber = number;
  return number;
}

std::optional<std::string> hostFolderOfNumber(std::uint32_t number) {
  Numbers& all = numbers();
  std::lock_guard<std::mutex> lock(all.mutex);
  if (number == 0 || number > all.folders.size()) return std::nullopt;
  return all.folders[number - 1];
}

}  // namespace kestro
