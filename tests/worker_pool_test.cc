#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <new>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

std::string misbehave(const std::string& request) {
  if (request == "crash") std::raise(SIGSEGV);
  if (request == "hang") {
    for (;;) {
    }
  }
  if (request == "throw") throw std::runtime_error("thrown");
  if (request == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (request == "exit") ::_exit(3);
  if (request == "eat") {
    std::vector<std::vector<char>> eaten;
    for (;;) eaten.emplace_back(std::size_t{16} << 20, 'x');
  }
  return "echo " + request;
}

TEST(WorkerPoolTest, AFailingRequestCostsOnlyItself) {
  WorkerPool pool(2, {std::size_t{256} << 20, 1500}, misbehave);
  const std::vector<std::string> requests = {"a", "crash", "b", "hang", "c", "throw", "eat", "d"};
  const auto answers = pool.runAll(requests);
  ASSERT_EQ(answers.size(), requests.size());
  struct Expected {
    bool ok;
    std::string text;
  };
  const Expected expected[] = {
      {true, "echo a"},  {false, "the reader crashed (Segmentation fault)"},
      {true, "echo b"},  {false, "reading took longer than 1.5 s"},
      {true, "echo c"},  {false, "thrown"},
      {false, ""},       {true, "echo d"},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(answers[i].ok, expected[i].ok) << requests[i];
    if (requests[i] == "eat") {
      // Out of memory shows as an allocation failure, or, where the address
      // space cannot be limited, as the worker being ended.
      EXPECT_FALSE(answers[i].failure.empty());
    } else if (requests[i] == "crash") {
      // Under the address sanitizer the crash is reported and the process
      // exits instead of dying by the signal.
      EXPECT_EQ(answers[i].failure.rfind("the reader", 0), 0u) << answers[i].failure;
    } else {
      EXPECT_EQ(answers[i].ok ? answers[i].data : answers[i].failure, expected[i].text) << requests[i];
    }
  }
  // The pool still works after replacing its workers.
  EXPECT_EQ(pool.runAll({"e"})[0].data, "echo e");
}

// Requests handed over one at a time are answered in their order, each
// once, also when a slow one holds back more answers than a run keeps at
// once while the other worker goes on.
TEST(WorkerPoolTest, RequestsHandedOverOneByOneAreAnsweredInOrderPastASlowOne) {
  WorkerPool pool(2, {std::size_t{256} << 20, 10000}, misbehave);
  std::vector<std::string> requests, expected, seen;
  for (int i = 0; i < 5000; ++i) {
    requests.push_back(i == 3 ? "slow" : std::to_string(i));
    expected.push_back(std::to_string(i) + ": echo " + requests.back());
  }
  pool.beginRun([&](std::size_t index, WorkerPool::Answer& answer) {
    seen.push_back(std::to_string(index) + ": " + (answer.ok ? answer.data : "failed: " + answer.failure));
  });
  for (const std::string& request : requests) ASSERT_TRUE(pool.submit(request));
  EXPECT_EQ(pool.endRun(), "");
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace kestro
