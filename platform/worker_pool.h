// Runs requests in worker processes, so that whatever a request does to its
// process (a crash, a stack overflow, runaway memory or time) costs that one
// request and not the caller. Workers are forked from the caller (on
// Windows: started as the same program, in a reader role) and run a plain
// function; each has a memory limit and every request a time limit. A
// worker that dies or overruns is ended and replaced, and its request is
// answered with the reason.
//
// A program that uses a pool on Windows is linked so that its entry point
// can take the reader role (see platform/windows/reader_entry.cc).
//
// Fork from a process with no other threads where there is a choice: start
// the workers (startWorkers(), or a first run) before any thread is started,
// as the catalogue is built before the volume's threads exist and a refresh
// starts its readers before its listing threads. A worker that dies is
// replaced later, from whatever threads there are then: glibc keeps a
// forked child's allocator and standard I/O usable, and a worker only reads
// tags, taking no lock that the caller's other threads hold. Not
// thread-safe; one thread drives a pool.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kestro {

struct WorkerLimits {
  std::size_t memoryBytes = std::size_t{1} << 30;
  int millisecondsPerRequest = 10000;
};

class WorkerPool {
 public:
  // Turns a request into an answer, inside a worker. An exception it throws
  // is answered as a failure.
  using Handler = std::string (*)(const std::string& request);

  struct Answer {
    bool ok = false;
    std::string data;     // the handler's answer, when ok
    std::string failure;  // why there is none, when not ok
  };

  // Takes the answer to request `index`.
  using AnswerSink = std::function<void(std::size_t index, Answer& answer)>;

  WorkerPool(int workers, WorkerLimits limits, Handler handler);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Answers every request using all workers at once. Answers reach `sink`
  // in request order, each as soon as it and all before it are known, so
  // the caller works on them while the workers go on reading.
  //
  // Returns an empty string once every request has its answer. When the
  // workers themselves cannot run (no worker could be started or replaced,
  // as under a process limit, or they cannot be watched), returns why
  // instead; the answers then stop at the first request left unanswered.
  // A request that kills or stalls its worker is answered, not that.
  std::string runAll(const std::vector<std::string>& requests, const AnswerSink& sink);
  // The same, collecting the answers; `failure`, when given, receives the
  // result above.
  std::vector<Answer> runAll(const std::vector<std::string>& requests,
                             std::string* failure = nullptr);

  // The same for a caller that finds its requests as it goes (a folder
  // walk), so that the workers read while it looks for more: after
  // beginRun(sink), each submit() hands over one more request, and may
  // deliver answers to earlier ones to `sink` before it returns; endRun()
  // waits for the rest and returns what runAll() returns. submit() returns
  // false, and takes nothing more, once the workers cannot run. It waits
  // while a bounded number of answers are outstanding, so memory stays
  // small however many requests a run has.
  void beginRun(const AnswerSink& sink);
  // Starts every worker that is not running now, rather than when the first
  // request comes: while the caller is small (a fork then copies little,
  // and its pages are not copied again as the caller writes to them) and
  // before it starts other threads. A worker that cannot start now is
  // tried again when there is work for it.
  void startWorkers();
  bool submit(std::string request);
  std::string endRun();

 private:
  struct Worker {
#ifdef _WIN32
    void* process = nullptr;  // HANDLE
    struct Channel;
    Channel* channel = nullptr;  // our end of the worker's pipe, owned
#else
    pid_t pid = -1;
    int socket = -1;
#endif
    std::deque<std::size_t> inFlight;  // requests sent, oldest (in work) first
    long long deadline = 0;            // for the oldest request in flight
    std::string received;              // answers not yet read whole
  };

  // The backing's part. start() says why it failed in `failure`.
  bool start(Worker& worker, std::string& failure);
  bool running(const Worker& worker) const;
  bool send(Worker& worker, const std::string& bytes);
  // Waits up to `waitMs` for any of `busy` to say something, and appends
  // what each said to its `received`. Returns why the workers cannot be
  // watched, or nothing.
  enum class Heard { kNothing, kMore, kEnded };
  std::string listen(const std::vector<Worker*>& busy, long long waitMs, std::vector<Heard>& heard);
  void stop(Worker& worker);
  // Ends a worker (killing it first when `killed`) and, unless it was
  // killed, says why it ended.
  std::string endOf(Worker& worker, bool killed);
  bool overMemoryLimit(const Worker& worker) const;

  // The state of one run, from beginRun() to endRun(): the requests it
  // holds, each with its answer once known.
  struct Pending {
    std::string request;
    Answer answer;
    bool known = false;
  };
  struct Run {
    AnswerSink sink;
    std::deque<Pending> window;  // requests from `delivered` on, in order
    std::size_t delivered = 0;   // answers handed to the sink
    std::size_t next = 0;        // the first request not yet sent
    std::deque<std::size_t> retry;  // sent to a worker that ended before reaching them
    // A worker that could not be started is not tried again in this run.
    std::vector<bool> unstartable;
    std::string cannotRun;  // why a worker could not be started
    std::string failure;    // why the run gave up, once it has
    bool givenUp = false;
    long long lastMemoryCheck = 0;
    long long lastLook = 0;  // when the workers were last heard, in µs
    Pending& at(std::size_t index) { return window[index - delivered]; }
    std::size_t end() const { return delivered + window.size(); }
    bool waiting() const { return !retry.empty() || next < end(); }
  };

  // Starts the workers there is work for and sends them what is waiting;
  // false when none can work and requests are waiting.
  bool feed();
  // One round of the run: starts and feeds workers, hears them (waiting
  // up to the next deadline when `wait`), and delivers what is known.
  void pump(bool wait);
  // Whether `worker` is to be sent more requests; hasIdle(): whether a
  // worker has none, or is to be started; wellSupplied(): whether every one
  // of `busy` has enough ahead to let answers gather.
  bool wantsMore(const Worker& worker) const;
  bool hasIdle() const;
  bool wellSupplied(const std::vector<Worker*>& busy) const;
  void settle(std::size_t index, bool ok, std::string text);
  void abandon(Worker& worker, const std::string& reason);
  void deliverKnown();
  void giveUp(const std::string& reason);

  std::vector<Worker> workers_;
  Run run_;
#ifdef _WIN32
  void* job_ = nullptr;  // HANDLE of the job every worker runs in
#endif
  WorkerLimits limits_;
  Handler handler_;
};

}  // namespace kestro
