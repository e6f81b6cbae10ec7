#include "deskshell/internal/call_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tevako::deskshell::internal {

namespace {
// How long a thread without work stays for the next call. Short enough that
// a burst leaves no crowd behind, long enough that a page polling every few
// hundred milliseconds reuses its thread.
constexpr auto kIdleLife = std::chrono::seconds(20);
}  // namespace

struct CallPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;  // guarded by mu
  int idle = 0;                            // threads waiting for a job; guarded by mu
  bool closing = false;                    // guarded by mu: idle threads end

  static void work(std::shared_ptr<State> st) {
    std::unique_lock lock(st->mu);
    for (;;) {
      ++st->idle;
      bool got = st->cv.wait_for(lock, kIdleLife, [&] { return !st->jobs.empty() || st->closing; });
      --st->idle;
      if (st->jobs.empty()) {
        if (!got || st->closing) return;
        continue;
      }
      auto job = std::move(st->jobs.front());
      st->jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the thread waits again
      lock.lock();
    }
  }
};

CallPool::CallPool() : state_(std::make_shared<State>()) {}

CallPool::~CallPool() {
  std::lock_guard lock(state_->mu);
  state_->closing = true;
  state_->cv.notify_all();
}

void CallPool::submit(std::function<void()> job) {
  std::unique_lock lock(state_->mu);
  state_->jobs.push_back(std::move(job));
  // Jobs already waiting have a claim on the idle threads; a thread more is
  // needed when they are all spoken for.
  if (state_->idle >= static_cast<int>(state_->jobs.size())) {
    state_->cv.notify_one();
    return;
  }
  lock.unlock();
  std::thread(&State::work, state_).detach();
}

}  // namespace tevako::deskshell::internal
