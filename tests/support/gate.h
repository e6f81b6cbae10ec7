// A one-way gate between a test and the handlers of its fake servers: a
// handler waits until the test opens it, and the test can wait until a
// handler has reached a point. Held through a shared_ptr by the handlers, so
// a server thread that outlives the test's scope never waits on freed
// memory; OpenAtEnd opens it when the test leaves, also when it fails half
// way, so no server thread hangs on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tevako::testing {

class Gate {
 public:
  // Opens the gate and wakes every waiter; opening twice is harmless.
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Waits until the gate is open or the limit passed; true when open.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;  // guarded by mu_
};

// Opens the gate when the scope ends.
struct OpenAtEnd {
  std::shared_ptr<Gate> gate;
  ~OpenAtEnd() { gate->open(); }
};

}  // namespace tevako::testing
