// Trace lines held by a thread go out whole and in that thread's order,
// even to a pipe shared by threads that all hold and write at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace kestro {
namespace {

// Runs `body` with standard error going into a pipe; returns what came out.
std::string throughAPipe(const std::function<void()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const int savedError = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  std::string out;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, count);
  });
  body();
  ::dup2(savedError, STDERR_FILENO);
  ::close(savedError);
  reader.join();
  ::close(ends[0]);
  return out;
}

std::string lineOf(int thread, int number) {
  // Lengths vary so that held lines fill their writes unevenly; some take
  // most of a write that cannot be torn (a longer line could be torn by any
  // writer, held or not).
  const std::size_t padding = number % 97 == 0 ? 3500 : static_cast<std::size_t>(number * 37 % 300);
  return "t" + std::to_string(thread) + " " + std::to_string(number) + " " +
         std::string(padding, 'x') + "\n";
}

TEST(HeldStandardErrorTest, LinesOfConcurrentHoldersComeOutWholeAndInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  const std::string out = throughAPipe([] {
    std::vector<std::thread> writers;
    for (int thread = 0; thread < kThreads; ++thread) {
      writers.emplace_back([thread] {
        for (int number = 0; number < kLines;) {
          HeldStandardError held;
          // Holds may nest: only the outermost lets the lines go.
          HeldStandardError inner;
          for (int i = 0; i < 40 && number < kLines; ++i) writeStandardError(lineOf(thread, number++));
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  });
  std::map<int, int> nextOf;
  std::size_t start = 0;
  int lines = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    const std::string line = out.substr(start, end + 1 - start);
    const int thread = line.size() > 1 ? line[1] - '0' : -1;
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << "torn line: " << line.substr(0, 60);
    ASSERT_TRUE(line == lineOf(thread, nextOf[thread]++))
        << "torn or out of order: " << line.substr(0, 60);
  }
  EXPECT_EQ(start, out.size());
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(HeldStandardErrorTest, NothingIsWrittenBeforeTheHoldEnds) {
  const std::string out = throughAPipe([] {
    HeldStandardError held;
    writeStandardError("first\n");
    ::write(STDERR_FILENO, "direct\n", 7);
    writeStandardError("second\n");
  });
  EXPECT_EQ(out, "direct\nfirst\nsecond\n");
}

// A status line never shares its row with a trace line: each line erases
// it first and draws it again below, and erasing it leaves a blank row.
TEST(StatusLineTest, TraceLinesTakeItsPlaceAndItFollowsThem) {
  const struct {
    const char* name;
    std::function<void()> body;
    std::string out;
  } cases[] = {
      {"a trace line between two states",
       [] {
         showStatusLine("kestro: 10 files");
         writeStandardError("->  trace\n");
         showStatusLine("kestro: 2 files");
         showStatusLine("");
       },
       "\rkestro: 10 files"
       "\r                \r->  trace\nkestro: 10 files"
       "\r                \rkestro: 2 files"
       "\r               \r"},
      {"text without a line end leaves it erased",
       [] {
         showStatusLine("abc");
         writeStandardError("prompt");
         writeStandardError("line\n");
       },
       "\rabc\r   \rpromptline\n"},
      {"nothing shown, nothing added", [] { writeStandardError("line\n"); }, "line\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(throughAPipe(c.body), c.out) << c.name;
  }
}

}  // namespace
}  // namespace kestro
