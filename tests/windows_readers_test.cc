// How a reader process on Windows ends, and what the pool then says: a
// crash is a structured exception whose code the reader ends with, named in
// the answer; memory is capped by the readers' job (or, where job limits
// are not kept, as under wine, by the pool's watch on the reader's memory).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/worker_pool.h"

namespace kestro {
namespace {

volatile int* volatile nowhere = nullptr;
volatile int bottom = -1;  // never reached

int deeper(int depth) {
  if (depth == bottom) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return depth + deeper(depth + 1) + frame[0];
}

std::string misbehave(const std::string& request) {
  if (request == "access violation") *nowhere = 1;
  if (request == "stack overflow") return std::to_string(deeper(0));
  if (request == "eat") {
    std::vector<std::vector<char>> eaten;
    for (;;) eaten.emplace_back(std::size_t{16} << 20, 'x');
  }
  return "echo " + request;
}

TEST(WindowsReadersTest, ACrashIsNamedByItsException) {
  // A time limit long enough that only the memory limit can end "eat".
  WorkerPool pool(1, {std::size_t{256} << 20, 60000}, misbehave);
  struct Case {
    std::string request;
    std::vector<std::string> failures;  // any one of them
  };
  const Case cases[] = {
      {"access violation", {"the reader crashed (access violation)"}},
      // wine ends a process whose stack overflows this way with exit code 0.
      {"stack overflow",
       {"the reader crashed (stack overflow)", "the reader ended unexpectedly (exit code 0)"}},
      {"eat", {"std::bad_alloc", "reading used more than 256 MiB"}},
  };
  std::vector<std::string> requests;
  for (const Case& c : cases) requests.push_back(c.request);
  requests.push_back("still there");
  const auto answers = pool.runAll(requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(answers[i].ok) << cases[i].request;
    bool expected = false;
    for (const std::string& failure : cases[i].failures) expected |= answers[i].failure == failure;
    EXPECT_TRUE(expected) << cases[i].request << ": " << answers[i].failure;
  }
  EXPECT_EQ(answers.back().data, "echo still there");
}

}  // namespace
}  // namespace kestro
