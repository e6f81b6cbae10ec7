// Where the parts of a browser sign-in (discovery, the browser opener, the
// loopback callbacks) hand their results to the sign-in that waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "core/context.h"

namespace tevako::httpx {

// A box of at most `capacity` results. Senders never wait: a result that
// finds the box full is dropped, so the first results delivered are the
// ones that count. Safe to share between threads.
template <class T>
class ResultBox {
 public:
  explicit ResultBox(size_t capacity) : capacity_(capacity) {}

  void send(T value) {
    std::lock_guard lk(mu_);
    if (items_.size() < capacity_) items_.push_back(std::move(value));
    cv_.notify_all();
  }

  enum class Wait { kReceived, kTimedOut, kEnded };

  // Takes the first result, waiting until one arrives (kReceived, `out`
  // set), `deadline` passes (kTimedOut; time_point::max() for none) or
  // `ctx` ends (kEnded, which wins over a result that is waiting).
  Wait receive(const core::Context& ctx, std::chrono::steady_clock::time_point deadline, T& out) {
    bool ended = false;  // guarded by mu_
    // The context's callback only flags and wakes; the context itself is
    // asked outside the lock, since asking may run callbacks on this thread.
    auto reg = ctx.onDone([&] {
      std::lock_guard lk(mu_);
      ended = true;
      cv_.notify_all();
    });
    for (;;) {
      if (ctx.done()) return Wait::kEnded;
      std::unique_lock lk(mu_);
      if (!items_.empty()) {
        out = std::move(items_.front());
        items_.pop_front();
        return Wait::kReceived;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return Wait::kTimedOut;
      auto until = deadline;
      // A context's deadline is noticed by asking it, so wake up for it.
      if (auto dl = ctx.deadline(); dl && *dl < until) until = *dl;
      auto woken = [&] { return !items_.empty() || ended; };
      if (until == std::chrono::steady_clock::time_point::max()) {
        cv_.wait(lk, woken);
      } else {
        cv_.wait_until(lk, until, woken);
      }
    }
  }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;  // guarded by mu_
};

}  // namespace tevako::httpx
