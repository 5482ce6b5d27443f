#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <new>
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

}  // namespace
}  // namespace kestro
