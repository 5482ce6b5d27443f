// Listing tests that need a process-wide limit, run in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/streamed_listing.h"
#include "tests/test_support_linux.h"

namespace kestro {
namespace {

// The threads of this process, as the kernel counts them.
int threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// An open directory keeps no thread once its listing is gathered: in an
// address space with room for a few thread stacks only, each of many
// listings held open still gets a thread of its own.
//
// A gathering thread says it is done before it has finished ending, and
// its stack can be taken again only once it has; on a busy machine it may
// not run again for a while. So each listing waits for the thread count
// to fall back, which a thread that ended but is kept for a join does too:
// its stack, still held, is what the address space then runs out of.
TEST(StreamedListingTest, AGatheredListingHoldsNoThread) {
  constexpr int kOpenListings = 64;
  const std::string outcome = testing::inChildProcess([] {
    unsigned long long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{160} << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("cannot limit the address space");
    const std::thread::id caller = std::this_thread::get_id();
    int withoutAThread = 0;
    // A sanitizer's runtime may start threads of its own with the first
    // thread of the process; they are not the listings'.
    std::thread([] {}).join();
    const int threadsBefore = threadsOfThisProcess();
    std::vector<std::unique_ptr<StreamedListing>> open;
    for (int i = 0; i < kOpenListings; ++i) {
      StreamedListing* listing = open.emplace_back(std::make_unique<StreamedListing>()).get();
      listing->start([listing, caller, &withoutAThread] {
        if (std::this_thread::get_id() == caller) ++withoutAThread;
        listing->add("f", false);
        return 0;
      });
      listing->finishGathering();
      // Only a guard against waiting forever; no speed is asked for.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (threadsOfThisProcess() > threadsBefore) {
        if (std::chrono::steady_clock::now() > giveUp) {
          return "listing " + std::to_string(i) + " kept its gathering thread running";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return std::to_string(withoutAThread) + " gathered without a thread of their own";
  });
  EXPECT_EQ(outcome, "0 gathered without a thread of their own");
}

}  // namespace
}  // namespace kestro
