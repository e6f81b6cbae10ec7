// The guard of the running identity sign-in: at most one attempt runs; a
// newer one cancels it and waits (bounded) for its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/context.h"

namespace tevako::app {

// Closed once, when its attempt has ended; waited on by a newer attempt.
class DoneSignal {
 public:
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // True when closed within `limit`.
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return closed_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;  // guarded by mu_
};

struct IdentityLoginGuard {
  std::mutex mu;
  std::optional<core::Context> cancel;  // guarded by mu: the running attempt's context
  std::shared_ptr<DoneSignal> done;     // guarded by mu: closed when that attempt ends
};

}  // namespace tevako::app
