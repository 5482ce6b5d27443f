// The pool's scheduling, the same on every platform; starting, feeding,
// hearing and ending a worker are the backings' (linux/, windows/).
#include "platform/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/worker_messages.h"

namespace kestro {
namespace {

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each worker gets many requests ahead, so that it never waits for the
// caller between two files, and is topped up only once it has used half of
// them, so that one send carries many requests and one receive many
// answers: a round trip per file kept the caller in the kernel more than
// in its own work. What is in flight to one worker stays well within the
// socket's or pipe's buffer (64 KiB on Windows), so a send never waits on a
// worker busy answering.
constexpr std::size_t kRequestsAhead = 64;
constexpr std::size_t kRequestBytesAhead = std::size_t{32} << 10;
// How long answers may gather before the caller looks at the workers while
// each still has a quarter of its requests ahead: a worker reads a file in
// well under this, so it stays supplied, and the caller hears many answers
// at a time instead of waking for each.
constexpr long long kGatherUs = 1000;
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

void WorkerPool::startWorkers() {
  for (Worker& worker : workers_) {
    std::string failure;
    if (!running(worker)) start(worker, failure);
  }
}

bool WorkerPool::submit(std::string request) {
  if (run_.givenUp) return false;
  Pending pending;
  pending.request = std::move(request);
  run_.window.push_back(std::move(pending));
  if (run_.window.size() >= kWindow) {
    while (!run_.givenUp && run_.window.size() >= kWindow) pump(true);
  } else if (hasIdle() || nowUs() - run_.lastLook >= kGatherUs) {
    pump(false);
  }
  return !run_.givenUp;
}

std::string WorkerPool::endRun() {
  while (!run_.givenUp && !run_.window.empty()) pump(true);
  const std::string failure = run_.failure;
  run_ = Run();
  return failure;
}

bool WorkerPool::wantsMore(const Worker& worker) const {
  return worker.inFlight.size() <= kRequestsAhead / 2;
}

bool WorkerPool::hasIdle() const {
  for (std::size_t w = 0; w < workers_.size(); ++w) {
    if (running(workers_[w]) ? workers_[w].inFlight.empty() : !run_.unstartable[w]) return true;
  }
  return false;
}

bool WorkerPool::wellSupplied(const std::vector<Worker*>& busy) const {
  for (const Worker* worker : busy) {
    if (worker->inFlight.size() < kRequestsAhead / 4) return false;
  }
  return !busy.empty();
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

bool WorkerPool::feed() {
  Run& run = run_;
  bool anyCanWork = false;
  std::vector<Worker*> hungry;
  std::vector<std::size_t> bytes;  // of the requests in flight to each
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
    if (!wantsMore(worker)) continue;
    hungry.push_back(&worker);
    bytes.push_back(0);
    for (const std::size_t index : worker.inFlight) bytes.back() += run.at(index).request.size();
  }
  // One request at a time to the least supplied worker that can take it,
  // so that each gets its share of what is waiting.
  std::vector<std::string> outgoing(hungry.size());
  while (run.waiting()) {
    const std::size_t index = run.retry.empty() ? run.next : run.retry.front();
    const std::size_t size = run.at(index).request.size();
    std::size_t chosen = hungry.size();
    for (std::size_t i = 0; i < hungry.size(); ++i) {
      const Worker& worker = *hungry[i];
      if (worker.inFlight.size() >= kRequestsAhead) continue;
      if (!worker.inFlight.empty() && bytes[i] + size > kRequestBytesAhead) continue;
      if (chosen == hungry.size() || worker.inFlight.size() < hungry[chosen]->inFlight.size()) {
        chosen = i;
      }
    }
    if (chosen == hungry.size()) break;
    Worker& worker = *hungry[chosen];
    if (worker.inFlight.empty()) worker.deadline = nowMs() + limits_.millisecondsPerRequest;
    if (run.retry.empty()) {
      ++run.next;
    } else {
      run.retry.pop_front();
    }
    worker.inFlight.push_back(index);
    bytes[chosen] += size;
    appendMessage(outgoing[chosen], run.at(index).request);
  }
  for (std::size_t i = 0; i < hungry.size(); ++i) {
    if (!outgoing[i].empty() && !send(*hungry[i], outgoing[i])) {
      abandon(*hungry[i], endOf(*hungry[i], false));
    }
  }
  return anyCanWork || !run.waiting();
}

void WorkerPool::pump(bool wait) {
  Run& run = run_;
  if (!feed()) return giveUp(run.cannotRun);

  std::vector<Worker*> busy;
  long long waitMs = wait ? kWatchIntervalMs : 0;
  const long long now = nowMs();
  for (Worker& worker : workers_) {
    if (worker.inFlight.empty()) continue;
    busy.push_back(&worker);
    waitMs = std::max(0LL, std::min(waitMs, worker.deadline - now));
  }
  std::vector<Heard> heard(busy.size(), Heard::kNothing);
  if (wait && wellSupplied(busy)) {
    std::this_thread::sleep_for(std::chrono::microseconds(kGatherUs));
    waitMs = 0;
  }
  run.lastLook = nowUs();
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
