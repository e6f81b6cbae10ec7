// A desktop shell that records what the application asks of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deskshell/shell.h"

namespace tevako::app::testing {

// Stands in for the desktop window so that tests can see what the application asked of it. Emitted
// events go into one list and window commands into another as plain text, both under one mutex, so
// the application may emit from its own threads while a test reads. A test sleeps in waitFor until
// emit wakes it, then reads copies of the lists; file dialogs answer with the paths last given to
// choose.
class FakeShell : public deskshell::Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  void emit(std::string_view name, std::string_view payloadJson) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), std::string(payloadJson)});
    }
    // Signalled after the lock is released, so a woken waiter can take the mutex at once.
    emitted_.notify_all();
  }
  void show() override { call("show"); }
  void hide() override { call("hide"); }
  void minimise() override { call("minimise"); }
  void unminimise() override { call("unminimise"); }
  void toggleMaximise() override { call("toggleMaximise"); }
  void unmaximise() override { call("unmaximise"); }
  // Constant and not recorded: toggleMaximise does not change the answer.
  bool isMaximised() override { return false; }
  void quit() override { call("quit"); }
  core::Status openURL(std::string_view url) override {
    call("openURL " + std::string(url));
    return {};
  }
  core::Result<std::vector<std::string>> openFiles(const deskshell::OpenFilesOptions& opts) override {
    // call() locks mu_ itself and releases it before the lock below. The mutex is not recursive,
    // so calling it under that lock would deadlock.
    call("openFiles " + opts.title);
    std::lock_guard lock(mu_);
    return chosen_;
  }
  // What the next file dialogs answer (nothing chosen by default).
  void choose(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    chosen_ = std::move(paths);
  }
  // Waits until the events sent so far satisfy `done`; false after `limit`.
  // Waits until `count` events named `name` were sent; false after 30 s.
  bool waitFor(std::string_view name, size_t count = 1) {
    // Counts from the start of the list, not from this call: after one "resources" event a second
    // wait for that name returns at once unless count is 2.
    return waitFor(
        [&](const std::vector<Event>& events) {
          size_t n = 0;
          for (const auto& e : events) n += e.name == name;
          return n >= count;
        },
        std::chrono::seconds(30));
  }
  bool waitFor(const std::function<bool(const std::vector<Event>&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping, so earlier events count too. It runs with mu_ held,
    // so `done` must look only at its argument and not call events().
    return emitted_.wait_for(lock, limit, [&] { return done(events_); });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> eventNames() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void call(std::string what) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }
  mutable std::mutex mu_;
  std::condition_variable emitted_;  // signalled as events_ grows
  std::vector<Event> events_;
  std::vector<std::string> chosen_;
  std::vector<std::string> calls_;
};

}  // namespace tevako::app::testing
