// Reader pool tests that refuse new processes, run in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/worker_pool.h"
#include "tests/test_support_linux.h"

namespace kestro {
namespace {

std::string echoOrExit(const std::string& request) {
  if (request == "exit") ::_exit(3);
  return "echo " + request;
}

// A request that ends its worker is answered; one that finds no worker
// able to start is not, and the run says why instead.
TEST(WorkerPoolTest, WorkersThatCannotStartFailTheRunNotTheRequests) {
  const std::string outcome = testing::inChildProcess([] {
    WorkerPool pool(1, {std::size_t{256} << 20, 10000}, echoOrExit);
    std::string text = pool.runAll({"started"})[0].data + "\n";
    if (!testing::refuseNewProcesses()) return std::string("cannot refuse new processes");
    std::string failure;
    const auto answers = pool.runAll({"a", "exit", "b"}, &failure);
    for (const auto& answer : answers) {
      text += (answer.ok ? answer.data : "failed: " + answer.failure) + "\n";
    }
    return text + "run: " + failure;
  });
  EXPECT_EQ(outcome,
            "echo started\n"
            "echo a\n"
            "failed: the reader ended unexpectedly\n"
            "failed: \n"
            "run: cannot start a reader: Resource temporarily unavailable");
}

}  // namespace
}  // namespace kestro
