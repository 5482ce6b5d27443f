// A writer of the music folder at its worst: it puts a regular file, a FIFO
// and, where this process may make one, a character device (the one
// /dev/null is) at one name in turn, each renamed over the one before, as
// fast as it can, on a thread of its own until stopped. Each kind keeps
// its one inode from turn to turn (a link to it stays in a folder of its
// own), so an OpenWatch on that inode sees every open through the name.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/id3_writer.h"
#include "tests/open_watch_linux.h"

namespace kestro::testing {

// How long a test goes on swapping: long enough that a reader that looks
// at a name and then opens it gets many chances to open what was swapped
// in between. A duration to try for, never a limit on how fast anything is.
inline constexpr std::chrono::seconds kSwappingTime{5};

class NameSwapper {
 public:
  // Makes the three in `keepFolder` (made here; on the file system of
  // `name`, and outside what is being read) and puts the regular file,
  // holding `bytes`, at `name`.
  NameSwapper(std::string name, const std::string& keepFolder, const Bytes& bytes);
  // Stops the swapping.
  ~NameSwapper();
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  // Empty when all is ready (a missing device aside), else what failed.
  const std::string& problem() const { return problem_; }
  const std::string& fifo() const { return fifo_; }
  // Empty when no device could be made; whyNoDevice() then says why.
  const std::string& device() const { return device_; }
  const std::string& whyNoDevice() const { return whyNoDevice_; }

  void start();
  // Returns once the thread has ended, the regular file back at the name;
  // what failed meanwhile, if anything, is then in problem().
  void stop();
  // False once stopped, or once a swap failed.
  bool swapping() const { return swapping_.load(); }
  // Rounds in which each kind stood at the name once.
  std::size_t rounds() const { return rounds_.load(); }

 private:
  void swap();
  bool putAtName(const std::string& kept);

  std::string name_;
  std::string incoming_;
  std::string regular_;
  std::string fifo_;
  std::string device_;
  std::string whyNoDevice_;
  std::string problem_;
  std::vector<std::string> kinds_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> swapping_{false};
  std::atomic<std::size_t> rounds_{0};
  std::thread thread_;
};

// Watches the FIFO and, where one was made, the device `swapper` puts at
// its name; false when a watch cannot be placed.
inline bool watchWhatIsSwappedIn(OpenWatch& watch, const NameSwapper& swapper) {
  if (!watch.watch(swapper.fifo(), "the FIFO")) return false;
  if (swapper.device().empty()) {
    std::cout << "no device is swapped in: " << swapper.whyNoDevice() << "\n";
    return true;
  }
  return watch.watch(swapper.device(), "the device");
}

}  // namespace kestro::testing
