// The pool's scheduling, the same on every platform; starting, feeding,
// hearing and ending a worker are the backings' (linux/, windows/).
#include "platform/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/worker_messages.h"

namespace kestro {
namespace {

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string WorkerPool::runAll(const std::vector<std::string>& requests, const AnswerSink& sink) {
  // Each worker gets a few requests ahead, so that it never waits for the
  // caller between two files and a round trip carries several answers.
  // Few enough that what is sent always fits in the socket's or pipe's
  // buffer (a request is a path), so a send never waits on a worker busy
  // answering, and that few wait behind a file that takes the reader long.
  // (4 reads a library as fast as 8; 2 is a quarter slower.)
  constexpr std::size_t kRequestsAhead = 4;
  // How often a busy worker's memory is looked at, and the longest wait for
  // an answer between two looks.
  constexpr long long kWatchIntervalMs = 50;
  const std::size_t count = requests.size();
  std::vector<Answer> answers(count);
  std::vector<bool> known(count, false);
  std::size_t next = 0, delivered = 0;
  std::deque<std::size_t> retry;  // sent to a worker that ended before reaching them
  long long lastMemoryCheck = nowMs();
  // A worker that could not be started is not tried again in this run, so
  // that a process limit costs one failed start per worker, not one per
  // request; the others carry on while any of them runs.
  std::vector<bool> unstartable(workers_.size(), false);
  std::string cannotRun;

  auto settle = [&](std::size_t index, bool ok, std::string text) {
    answers[index].ok = ok;
    (ok ? answers[index].data : answers[index].failure) = std::move(text);
    known[index] = true;
  };
  auto take = [&]() {
    if (retry.empty()) return next++;
    const std::size_t index = retry.front();
    retry.pop_front();
    return index;
  };
  auto waiting = [&]() { return !retry.empty() || next < count; };
  // The worker's oldest request failed for `reason`; the ones behind it
  // were never started and go to another worker.
  auto abandon = [&](Worker& worker, const std::string& reason) {
    const std::size_t failed = worker.inFlight.front();
    worker.inFlight.pop_front();
    retry.insert(retry.begin(), worker.inFlight.begin(), worker.inFlight.end());
    worker.inFlight.clear();
    settle(failed, false, reason);
  };
  auto deliverKnown = [&]() {
    for (; delivered < count && known[delivered]; ++delivered) {
      sink(delivered, answers[delivered]);
      answers[delivered] = Answer();
    }
  };
  // The requests not yet answered cannot be: no file is to blame for that.
  auto giveUp = [&](const std::string& reason) {
    for (Worker& worker : workers_) {
      if (running(worker)) endOf(worker, true);
      worker.inFlight.clear();
    }
    deliverKnown();
    return reason;
  };
  char timeLimit[32];
  std::snprintf(timeLimit, sizeof timeLimit, "%.1f", limits_.millisecondsPerRequest / 1000.0);

  while (delivered < count) {
    bool anyCanWork = false;
    for (std::size_t w = 0; w < workers_.size(); ++w) {
      Worker& worker = workers_[w];
      std::string failure;
      if (!running(worker) && !unstartable[w] && waiting() && !start(worker, failure)) {
        unstartable[w] = true;
        cannotRun = "cannot start a reader: " + failure;
      }
      if (!running(worker)) {
        anyCanWork |= !unstartable[w];
        continue;
      }
      anyCanWork = true;
      std::string outgoing;
      while (worker.inFlight.size() < kRequestsAhead && waiting()) {
        if (worker.inFlight.empty()) worker.deadline = nowMs() + limits_.millisecondsPerRequest;
        const std::size_t index = take();
        worker.inFlight.push_back(index);
        appendMessage(outgoing, requests[index]);
      }
      if (!outgoing.empty() && !send(worker, outgoing)) abandon(worker, endOf(worker, false));
    }
    if (!anyCanWork && waiting()) return giveUp(cannotRun);

    std::vector<Worker*> busy;
    long long wait = kWatchIntervalMs;
    const long long now = nowMs();
    for (Worker& worker : workers_) {
      if (worker.inFlight.empty()) continue;
      busy.push_back(&worker);
      wait = std::max(0LL, std::min(wait, worker.deadline - now));
    }
    std::vector<Heard> heard(busy.size(), Heard::kNothing);
    if (!busy.empty()) {
      const std::string failure = listen(busy, wait, heard);
      if (!failure.empty()) return giveUp("cannot watch the readers: " + failure);
    }
    const bool checkMemory = nowMs() - lastMemoryCheck >= kWatchIntervalMs;
    if (checkMemory) lastMemoryCheck = nowMs();
    for (std::size_t i = 0; i < busy.size(); ++i) {
      Worker& worker = *busy[i];
      if (heard[i] == Heard::kEnded) {
        abandon(worker, endOf(worker, false));
      } else if (heard[i] == Heard::kMore) {
        std::size_t offset = 0;
        std::string message;
        Taken taken = Taken::kNeedMore;
        while (!worker.inFlight.empty() &&
               (taken = takeMessage(worker.received, offset, message)) == Taken::kMessage) {
          if (message.empty()) {
            taken = Taken::kBroken;
            break;
          }
          settle(worker.inFlight.front(), message[0] == 1, message.substr(1));
          worker.inFlight.pop_front();
          worker.deadline = nowMs() + limits_.millisecondsPerRequest;
        }
        worker.received.erase(0, offset);
        if (taken == Taken::kBroken || (worker.inFlight.empty() && !worker.received.empty())) {
          endOf(worker, true);
          if (!worker.inFlight.empty()) abandon(worker, "the reader sent a broken answer");
        }
      } else if (nowMs() > worker.deadline) {
        endOf(worker, true);
        abandon(worker, std::string("reading took longer than ") + timeLimit + " s");
      } else if (checkMemory && overMemoryLimit(worker)) {
        endOf(worker, true);
        abandon(worker, "reading used more than " + std::to_string(limits_.memoryBytes >> 20) + " MiB");
      }
    }
    deliverKnown();
  }
  return {};
}

std::vector<WorkerPool::Answer> WorkerPool::runAll(const std::vector<std::string>& requests,
                                                   std::string* failure) {
  std::vector<Answer> answers(requests.size());
  const std::string cannotRun = runAll(
      requests, [&](std::size_t index, Answer& answer) { answers[index] = std::move(answer); });
  if (failure != nullptr) *failure = cannotRun;
  return answers;
}

}  // namespace kestro
