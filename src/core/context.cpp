#include "core/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tevako::core {

// One node of the context tree. Cancellation travels downwards through
// `children`; deadlines are copied into children at derivation time (a child
// never outlives its parent's deadline), so no timer thread is needed: a
// deadline is noticed by whoever asks or waits.
struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  const ErrorKind* reason = nullptr;                  // guarded by mu
  std::optional<Context::Clock::time_point> deadline;  // immutable after creation
  std::vector<std::weak_ptr<ContextState>> children;   // guarded by mu
  std::map<uint64_t, std::function<void()>> callbacks;  // guarded by mu
  uint64_t nextId = 1;                                 // guarded by mu
  // Held while the context ends and its callbacks run, so a Registration
  // being destroyed waits for its callback to finish (recursive: a callback
  // may drop its own or another registration). Lock order: running, then mu.
  std::recursive_mutex running;
  bool root = false;                                   // background: never ends

  void end(const ErrorKind& why) {
    std::vector<std::shared_ptr<ContextState>> kids;
    {
      // Taken before the reason is set and held until the last callback has
      // run: a Registration being released either finds its callback still
      // in the map (and removes it, so it never runs) or waits here until
      // the callbacks are done. Each callback leaves the map only as it is
      // about to run, so one dropped by an earlier callback does not run.
      std::lock_guard run(running);
      {
        std::lock_guard lk(mu);
        if (reason) return;
        reason = &why;
        for (auto& w : children)
          if (auto c = w.lock()) kids.push_back(std::move(c));
        children.clear();
      }
      cv.notify_all();
      for (;;) {
        std::function<void()> fn;
        {
          std::lock_guard lk(mu);
          if (callbacks.empty()) break;
          auto first = callbacks.begin();
          fn = std::move(first->second);
          callbacks.erase(first);
        }
        fn();
      }
    }
    for (auto& k : kids) k->end(why);
  }

  // Ends the context when its deadline has passed; returns the reason.
  const ErrorKind* check() {
    {
      std::lock_guard lk(mu);
      if (reason) return reason;
      if (!deadline || Context::Clock::now() < *deadline) return nullptr;
    }
    end(kDeadlineExceeded);
    std::lock_guard lk(mu);
    return reason;
  }
};

namespace {

std::shared_ptr<ContextState> derive(const std::shared_ptr<ContextState>& parent,
                                     std::optional<Context::Clock::time_point> deadline) {
  auto child = std::make_shared<ContextState>();
  child->deadline = parent->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  const ErrorKind* inherited = nullptr;
  {
    std::lock_guard lk(parent->mu);
    if (parent->reason) {
      inherited = parent->reason;
    } else if (!parent->root) {
      // Drop registrations of children that are gone so a long-lived parent
      // does not grow without bound.
      std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
      parent->children.push_back(child);
    }
  }
  if (inherited) child->end(*inherited);
  return child;
}

}  // namespace

Context Context::background() {
  static const std::shared_ptr<ContextState> bg = [] {
    auto s = std::make_shared<ContextState>();
    s->root = true;
    return s;
  }();
  return Context(bg);
}

Context Context::withCancel() const { return Context(derive(s_, std::nullopt)); }

Context Context::withTimeout(Clock::duration timeout) const {
  return Context(derive(s_, Clock::now() + timeout));
}

Context Context::withDeadline(Clock::time_point deadline) const {
  return Context(derive(s_, deadline));
}

Context Context::withoutCancel() const { return Context(derive(background().s_, std::nullopt)); }

void Context::cancel() const {
  if (s_->root) return;
  s_->end(kCanceled);
}

std::optional<Error> Context::err() const {
  if (const ErrorKind* r = s_->check()) return Error(*r);
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::deadline() const { return s_->deadline; }

bool Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  bool hitDeadline = false;
  if (s_->deadline && *s_->deadline <= until) {
    until = *s_->deadline;
    hitDeadline = true;
  }
  {
    std::unique_lock lk(s_->mu);
    if (s_->cv.wait_until(lk, until, [&] { return s_->reason != nullptr; })) return false;
  }
  if (hitDeadline) {
    s_->check();
    return false;
  }
  return true;
}

void Context::wait() const {
  for (;;) {
    if (s_->check()) return;
    std::unique_lock lk(s_->mu);
    if (s_->deadline) {
      s_->cv.wait_until(lk, *s_->deadline, [&] { return s_->reason != nullptr; });
    } else {
      s_->cv.wait(lk, [&] { return s_->reason != nullptr; });
    }
  }
}

Context::Registration Context::onDone(std::function<void()> fn) const {
  Registration reg;
  s_->check();
  {
    std::lock_guard lk(s_->mu);
    if (!s_->reason) {
      reg.state_ = s_;
      reg.id_ = s_->nextId++;
      s_->callbacks.emplace(reg.id_, std::move(fn));
      return reg;
    }
  }
  fn();
  return reg;
}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
    o.state_.reset();
    id_ = o.id_;
  }
  return *this;
}

void Context::Registration::release() {
  if (auto s = state_.lock()) {
    std::lock_guard run(s->running);
    std::lock_guard lk(s->mu);
    s->callbacks.erase(id_);
  }
  state_.reset();
}

}  // namespace tevako::core
