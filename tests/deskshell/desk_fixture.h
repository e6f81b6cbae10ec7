// Runs the shell with a test page: the page does the test's steps and hands
// its findings to Done(value), which ends the run.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "deskshell/internal/main_thread.h"
#include "deskshell/internal/shell_impl.h"
#include "deskshell/shell.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace tevako::deskshell {

using core::json::Json;

// Waits (bounded) for `cond`: checked at once, then again after each turn
// of the window's loop (which it turns itself when called on the loop's
// thread), and at the latest every 20 ms while the loop is quiet.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `fn` on the window's thread and returns its answer; the loop must be
// running (call from a page call or another thread).
template <class T>
T onWindowThread(std::function<T()> fn) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  T value{};
  internal::postToMain([&] {
    T v = fn();
    std::lock_guard lock(mu);
    value = std::move(v);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  return value;
}

// A snapshot of what `view` shows, as PNG bytes ("" when it could not be
// made). Call from any thread but the window's, while the loop runs.
std::string snapshotPng(WebKitWebView* view);

// A decoded picture: its size and the red, green and blue of each pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // row by row, three bytes a pixel
  std::vector<int> at(int x, int y) const {
    const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};
// The picture in PNG bytes, or nullopt when they are not a PNG.
std::optional<Picture> decodePng(const std::string& png);

// A stand-in for the system browser: an "xdg-open" first on PATH while it
// lives, which logs each argument it is given as one line.
class FakeBrowser {
 public:
  FakeBrowser();
  ~FakeBrowser();
  std::string log() const { return bin_.read("xdg-open.log"); }

 private:
  testing::TempDir bin_;
  std::string oldPath_;
};

class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { internal::setProbes({}); }

  // Runs the shell on this thread with `script` as the page's script (the
  // helpers below are there: app, done(value), settle(promise), until(fn)).
  // Returns what the page handed to Done; fails the test when the page
  // reports a script error or the run exceeds `limit`.
  Json runPage(const std::string& script, const std::string& body = "",
               std::chrono::seconds limit = std::chrono::seconds(40));

  Options opts_;
  std::map<std::string, std::string> files_;  // served beside the page's index.html
  std::shared_ptr<Shell> shell_;  // set by the start-up
  std::function<void(std::shared_ptr<Shell>)> startup_;  // the test's own start-up, if any
  GtkWindow* window_ = nullptr;   // set as the window opens
  WebKitWebView* view_ = nullptr;
  bool timedOut_ = false;

 private:
  Json result_;
};

}  // namespace tevako::deskshell
