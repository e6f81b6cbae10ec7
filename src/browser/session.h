// Browser sessions: one tab of the shared browser in an isolated browser
// context of its own (no cookies, storage or cache shared), with a deadline
// and a page monitor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/engine.h"
#include "browser/monitor.h"
#include "core/context.h"
#include "core/error.h"

namespace tevako::browser {

class Session {
 public:
  // Closes the tab if Close has not.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session's context: its deadline, ended too when the parent ends.
  // Every operation on the page runs under it.
  core::Context Ctx = core::Context::background();
  // Attached to the tab for the session's whole life.
  Monitor monitor;

  // Opens `url` and gives the page 1.2 s to settle; no load event is
  // awaited. Only a failure of the navigation command itself fails (an
  // unreachable host shows the browser's error page). Errors: "会话已失效"
  // after Close; the deadline or cancellation of Ctx; a browser gone away.
  core::Status Navigate(const std::string& url);

  // Closes the tab (target closed, isolated context disposed, at most 3 s).
  // Safe to call more than once.
  void Close();

  // Runs one protocol command on the tab under Ctx and returns its result.
  // Errors: "无有效 Target 上下文" after Close, the command's error, the end
  // of Ctx, a browser gone away.
  core::Result<nlohmann::json> Command(std::string_view method, nlohmann::json params = nlohmann::json::object());
  // Evaluates a script expression in the page (promises awaited) and
  // returns its value (null for undefined). A thrown exception is an
  // error with its description.
  core::Result<nlohmann::json> Evaluate(const std::string& expression);
  // Waits `d`; the end of Ctx ends it early with Ctx's error.
  core::Status Pause(std::chrono::milliseconds d);

 private:
  friend core::Result<std::unique_ptr<Session>> NewSession(const core::Context& parent,
                                                           std::chrono::nanoseconds timeout, Engine& engine);
  Session() = default;

  std::shared_ptr<internal::Conn> conn_;
  std::string browserContextId_;
  std::string targetId_;
  std::string sessionId_;
  uint64_t listener_ = 0;
  std::function<void()> cancelTab_;  // the close sequence; empty once run
};

// Opens a session in `engine`'s browser (launched when needed). The time-out
// is `timeout`, or 15 s when zero or less, shortened to the parent's time
// left when that is less. Errors: "任务已取消，无法打开浏览器: <why>" when
// the parent already ended, "获取浏览器环境失败: <engine's error>",
// "初始化网络监听失败: <cause>" (the tab is closed again).
core::Result<std::unique_ptr<Session>> NewSession(const core::Context& parent, std::chrono::nanoseconds timeout,
                                                  Engine& engine = DefaultEngine());

// The default session time-out.
inline constexpr std::chrono::seconds kDefaultSessionTimeout{15};

}  // namespace tevako::browser
