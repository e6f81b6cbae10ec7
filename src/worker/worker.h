// A fixed pool of threads that run queued jobs from one first-in-first-out
// queue. The application keeps exactly one (two threads) for its background
// work and for the page calls whose bodies run off the calling thread.
//
// Jobs start strictly in the order they were queued; with several threads a
// later job may finish first. There are no priorities and no cancellation.
// A job must never wait with Do for another job of the same worker: with
// every thread busy that wait would never end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/error.h"

namespace tevako::worker {

// How many jobs may wait in the queue (jobs being run do not count).
inline constexpr size_t kQueueCapacity = 32;

// The error Do hands back when its job ended with an exception, or was
// dropped unrun because the worker went away first.
inline constexpr core::ErrorKind kErrJobFailed{"后台任务异常结束"};

class Worker {
 public:
  using Job = std::function<void()>;

  // Starts max(n, 1) threads over an empty queue. The threads run until
  // the worker is destroyed (the application's lives as long as the
  // process).
  static std::unique_ptr<Worker> Start(int n);

  // Lets the threads finish the jobs they are running and ends them; jobs
  // still waiting are dropped unrun (a Do waiting for one is released with
  // kErrJobFailed). From then on Go drops what it is given and Do returns
  // kErrJobFailed. Idempotent; call it from a thread outside the pool. An
  // owner whose jobs reach into its other members stops the pool before
  // those members go.
  void stop();
  // stop().
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues `job` and returns; an empty job is ignored. Blocks while
  // kQueueCapacity jobs are waiting, until a place is free.
  void Go(Job job);

  // Runs `job` on the pool and waits until it has run. An empty job returns
  // success at once. Blocks for room in the queue as Go does. A job that
  // ends with an exception is logged (step "后台任务") and Do returns an
  // error of kind kErrJobFailed naming it; the job passes its own results
  // and errors out through what it captured.
  core::Status Do(Job job);

  // The number of threads the pool runs.
  size_t threadCount() const { return threads_.size(); }
  // True on one of this pool's threads (inside a job).
  bool onPoolThread() const;

 private:
  Worker() = default;
  void loop();

  std::mutex mu_;
  std::condition_variable notEmpty_;  // a job was queued, or the worker stops
  std::condition_variable notFull_;   // a place in the queue came free
  std::deque<Job> jobs_;              // guarded by mu_
  bool stopping_ = false;             // guarded by mu_
  std::vector<std::thread> threads_;  // set by Start, joined by the destructor
};

}  // namespace tevako::worker
