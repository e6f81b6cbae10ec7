// Threads for the page's calls. A call may block for minutes (a chat turn,
// a dialog, a sign-in in the browser), so each running call has a thread
// of its own; finished threads wait a while for the next call before they
// end.
#pragma once

#include <functional>
#include <memory>

namespace tevako::deskshell::internal {

class CallPool {
 public:
  CallPool();
  // Does not wait: jobs already handed over still run to their end on
  // their own threads (which keep what they need alive).
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Runs `job` on a free thread, or on a new one when none is free.
  void submit(std::function<void()> job);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the threads, which outlive the pool
};

}  // namespace tevako::deskshell::internal
