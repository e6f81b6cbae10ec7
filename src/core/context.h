// Cancellation and deadlines for blocking calls.
//
// A Context is a cheap handle (shared state). Children derived from it are
// cancelled when it is; a child's deadline is never later than its parent's.
// Every blocking call in the program takes one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.h"

namespace tevako::core {

// The error of a context that was cancelled.
inline constexpr ErrorKind kCanceled{"context canceled"};
// The error of a context whose deadline passed.
inline constexpr ErrorKind kDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A root context: never cancelled, no deadline.
  static Context background();

  // A child that is cancelled by cancel() on it or when this context ends.
  Context withCancel() const;
  // A child that also ends `timeout` from now (or at the parent's deadline, if earlier).
  Context withTimeout(Clock::duration timeout) const;
  Context withDeadline(Clock::time_point deadline) const;
  // A new root that neither this context's cancellation nor its deadline reaches.
  Context withoutCancel() const;

  // Cancels this context and all its descendants. Idempotent; a context that
  // already ended keeps its first reason. The background context ignores it.
  void cancel() const;

  // Null while live; otherwise an Error of kind kCanceled or kDeadlineExceeded.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }
  std::optional<Clock::time_point> deadline() const;

  // Blocks up to `d`. Returns true when the whole time passed, false as soon
  // as the context ends (cancel or deadline).
  bool sleepFor(Clock::duration d) const;
  // Blocks until the context ends.
  void wait() const;

  // Calls `fn` once when the context ends (at once, on this thread, if it
  // already has). The returned handle unregisters it when destroyed, and
  // its destructor waits while `fn` runs, so what `fn` uses may be freed
  // right after. `fn` runs on the thread that cancels (or that notices the
  // deadline: a passed deadline is noticed by err(), sleepFor() or wait()),
  // so it must be quick and must not block.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.state_.reset(); }
    // Drops the registration held so far, then takes `o`'s.
    Registration& operator=(Registration&& o) noexcept;
    ~Registration() { release(); }
   private:
    friend class Context;
    void release();
    std::weak_ptr<struct ContextState> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Registration onDone(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<ContextState> s_;
};

}  // namespace tevako::core
