// A first-in first-out queue of visitor uuids drained by at most one thread
// of its own, started when work arrives and ending when the queue is empty.
// A uuid waits in the queue at most once at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tevako::reception {

class UuidQueue {
 public:
  // `work` runs on the queue's thread, one uuid at a time, without the
  // queue's lock held.
  explicit UuidQueue(std::function<void(const std::string& uuid)> work);
  // Waits for the thread to drain the queue and end.
  ~UuidQueue();
  UuidQueue(const UuidQueue&) = delete;
  UuidQueue& operator=(const UuidQueue&) = delete;

  // Appends each uuid that is neither empty nor waiting already, in order,
  // and starts the thread when none runs and there is work.
  void enqueue(const std::vector<std::string>& uuids);
  // The next uuid, taken out of the queue; "" when it is empty, which also
  // marks the thread as ended. Called by the thread.
  std::string take();
  // Blocks until no thread runs (for tests and shutdown).
  void waitIdle();

 private:
  std::function<void(const std::string&)> work_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<std::string> list_;  // guarded by mu_
  std::set<std::string> queued_;  // guarded by mu_
  bool running_ = false;          // guarded by mu_
  std::thread thread_;            // the last thread started; joined before the next
};

}  // namespace tevako::reception
