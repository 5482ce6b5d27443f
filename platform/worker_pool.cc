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
// The most requests a run holds at once (sent, waiting to be sent, or
// answered but waiting for an earlier answer), which bounds its memory
// when one file keeps a worker long while the others go on.
constexpr std::size_t kWindow = 1024;

}  // namespace

std::string WorkerPool::runAll(const std::vector<std::string>& requests, const AnswerSink& sink) {
  beginRun(sink);
  for (const std::string& request : requests) {
    if (!submit(request)) break;
  }
  return endRun();
}

std::vector<WorkerPool::Answer> WorkerPool::runAll(const std::vector<std::string>& requests,
                                                   std::string* failure) {
  std::vector<Answer> answers(requests.size());
  const std::string cannotRun = runAll(
      requests, [&](std::size_t index, Answer& answer) { answers[index] = std::move(answer); });
  if (failure != nullptr) *failure = cannotRun;
  return answers;
}

void WorkerPool::beginRun(const AnswerSink& sink) {
  run_ = Run();
  run_.sink = sink;
  run_.unstartable.assign(workers_.size(), false);
  run_.lastMemoryCheck = nowMs();
}

bool WorkerPool::submit(std::string request) {
  if (run_.givenUp) return false;
  Pending pending;
  pending.request = std::move(request);
  run_.window.push_back(std::move(pending));
  if (hasRoom()) pump(false);
  while (!run_.givenUp && run_.window.size() >= kWindow) pump(true);
  return !run_.givenUp;
}

std::string WorkerPool::endRun() {
  while (!run_.givenUp && !run_.window.empty()) pump(true);
  const std::string failure = run_.failure;
  run_ = Run();
  return failure;
}

bool WorkerPool::hasRoom() const {
  for (std::size_t w = 0; w < workers_.size(); ++w) {
    if (running(workers_[w]) ? workers_[w].inFlight.size() < kRequestsAhead : !run_.unstartable[w]) {
      return true;
    }
  }
  return false;
}

void WorkerPool::settle(std::size_t index, bool ok, std::string text) {
  Pending& pending = run_.at(index);
  pending.answer.ok = ok;
  (ok ? pending.answer.data : pending.answer.failure) = std::move(text);
  pending.known = true;
}

// The worker's oldest request failed for `reason`; the ones behind it were
// never started and go to another worker.
void WorkerPool::abandon(Worker& worker, const std::string& reason) {
  const std::size_t failed = worker.inFlight.front();
  worker.inFlight.pop_front();
  run_.retry.insert(run_.retry.begin(), worker.inFlight.begin(), worker.inFlight.end());
  worker.inFlight.clear();
  settle(failed, false, reason);
}

void WorkerPool::deliverKnown() {
  while (!run_.window.empty() && run_.window.front().known) {
    run_.sink(run_.delivered, run_.window.front().answer);
    run_.window.pop_front();
    ++run_.delivered;
  }
}

// The requests not yet answered cannot be: no file is to blame for that.
void WorkerPool::giveUp(const std::string& reason) {
  for (Worker& worker : workers_) {
    if (running(worker)) endOf(worker, true);
    worker.inFlight.clear();
  }
  deliverKnown();
  run_.failure = reason;
  run_.givenUp = true;
}

void WorkerPool::pump(bool wait) {
  Run& run = run_;
  auto take = [&]() {
    if (run.retry.empty()) return run.next++;
    const std::size_t index = run.retry.front();
    run.retry.pop_front();
    return index;
  };

  bool anyCanWork = false;
  for (std::size_t w = 0; w < workers_.size(); ++w) {
    Worker& worker = workers_[w];
    std::string failure;
    // A process limit thus costs one failed start per worker, not one per
    // request; the others carry on while any of them runs.
    if (!running(worker) && !run.unstartable[w] && run.waiting() && !start(worker, failure)) {
      run.unstartable[w] = true;
      run.cannotRun = "cannot start a reader: " + failure;
    }
    if (!running(worker)) {
      anyCanWork |= !run.unstartable[w];
      continue;
    }
    anyCanWork = true;
    std::string outgoing;
    while (worker.inFlight.size() < kRequestsAhead && run.waiting()) {
      if (worker.inFlight.empty()) worker.deadline = nowMs() + limits_.millisecondsPerRequest;
      const std::size_t index = take();
      worker.inFlight.push_back(index);
      appendMessage(outgoing, run.at(index).request);
    }
    if (!outgoing.empty() && !send(worker, outgoing)) abandon(worker, endOf(worker, false));
  }
  if (!anyCanWork && run.waiting()) return giveUp(run.cannotRun);

  std::vector<Worker*> busy;
  long long waitMs = wait ? kWatchIntervalMs : 0;
  const long long now = nowMs();
  for (Worker& worker : workers_) {
    if (worker.inFlight.empty()) continue;
    busy.push_back(&worker);
    waitMs = std::max(0LL, std::min(waitMs, worker.deadline - now));
  }
  std::vector<Heard> heard(busy.size(), Heard::kNothing);
  if (!busy.empty()) {
    const std::string failure = listen(busy, waitMs, heard);
    if (!failure.empty()) return giveUp("cannot watch the readers: " + failure);
  }
  const bool checkMemory = nowMs() - run.lastMemoryCheck >= kWatchIntervalMs;
  if (checkMemory) run.lastMemoryCheck = nowMs();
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
      char timeLimit[32];
      std::snprintf(timeLimit, sizeof timeLimit, "%.1f", limits_.millisecondsPerRequest / 1000.0);
      abandon(worker, std::string("reading took longer than ") + timeLimit + " s");
    } else if (checkMemory && overMemoryLimit(worker)) {
      endOf(worker, true);
      abandon(worker, "reading used more than " + std::to_string(limits_.memoryBytes >> 20) + " MiB");
    }
  }
  deliverKnown();
}

}  // namespace kestro
