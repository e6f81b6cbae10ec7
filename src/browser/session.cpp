/*
 * Opens an isolated tab over the shared browser connection, runs protocol commands on it, and
 * tears it down. Creation goes through browser context, target, attachment, listener and domains
 * in that order, each step using the id the previous one returned. The close sequence is installed
 * before the first of these, so a failure halfway is undone by the same code as a normal close.
 * Page work runs under the session's own context, and closing cancels it and clears the ids that
 * later commands check.
 */
#include "browser/session.h"

#include <fmt/format.h>

#include "browser/internal/conn.h"

namespace tevako::browser {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

core::Result<std::unique_ptr<Session>> NewSession(const core::Context& parent, std::chrono::nanoseconds timeout,
                                                  Engine& engine) {
  if (auto e = parent.err()) return e->wrap("任务已取消，无法打开浏览器: ");
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = kDefaultSessionTimeout;
  auto root = engine.GetBrowserContext(nullptr);
  if (!root.ok()) return root.error().wrap("获取浏览器环境失败: ");

  // The constructor is private and open to this friend function, which rules out std::make_unique.
  std::unique_ptr<Session> s(new Session);
  // A child of the parent: the parent's end reaches the page work at once,
  // and the deadline is the nearer of the two.
  s->Ctx = parent.withTimeout(std::chrono::duration_cast<core::Context::Clock::duration>(timeout));
  s->conn_ = (*root)->conn();
  // Stays valid after the unique_ptr is returned, because moving the pointer does not move the
  // Session.
  Session* raw = s.get();
  // Runs for a half-built session too: ids that were never obtained are empty and their steps are
  // skipped.
  s->cancelTab_ = [raw] {
    raw->Ctx.cancel();
    if (raw->listener_) raw->conn_->unlisten(raw->listener_);
    // Ctx has just been cancelled, so the closing calls need a context of their own. Both share
    // it, which keeps the total at 3 s.
    core::Context bound = core::Context::background().withTimeout(3s);
    if (!raw->targetId_.empty()) {
      (void)raw->conn_->call(bound, "Target.closeTarget", {{"targetId", raw->targetId_}});
    }
    if (!raw->browserContextId_.empty()) {
      (void)raw->conn_->call(bound, "Target.disposeBrowserContext", {{"browserContextId", raw->browserContextId_}});
    }
    // From here on Command and Navigate refuse to run.
    raw->sessionId_.clear();
    raw->targetId_.clear();
  };

  auto setUp = [&]() -> core::Status {
    const core::Context& ctx = s->Ctx;
    // `disposeOnDetach` lets the browser drop the context by itself when the connection ends
    // without a Close.
    TEVAKO_ASSIGN_OR_RETURN(Json bc, s->conn_->call(ctx, "Target.createBrowserContext", {{"disposeOnDetach", true}}));
    s->browserContextId_ = str(bc, "browserContextId");
    TEVAKO_ASSIGN_OR_RETURN(Json t, s->conn_->call(ctx, "Target.createTarget",
                                                    {{"url", "about:blank"}, {"browserContextId", s->browserContextId_}}));
    s->targetId_ = str(t, "targetId");
    // With `flatten`, the tab's messages travel over the same connection, marked with the session
    // id, which the listener and later commands use.
    TEVAKO_ASSIGN_OR_RETURN(Json a, s->conn_->call(ctx, "Target.attachToTarget",
                                                    {{"targetId", s->targetId_}, {"flatten", true}}));
    s->sessionId_ = str(a, "sessionId");
    if (s->sessionId_.empty()) return core::Error("attaching to the tab: no session id");
    // Listening before any domain is enabled, so no event is missed.
    s->listener_ = s->conn_->listen(s->sessionId_, [raw](const std::string& m, const Json& p) { raw->monitor.handle(m, p); });
    for (const char* domain : {"Page.enable", "Runtime.enable", "DOM.enable"}) {
      TEVAKO_RETURN_IF_ERROR(s->conn_->call(ctx, domain, Json::object(), s->sessionId_));
    }
    TEVAKO_RETURN_IF_ERROR(s->conn_->call(ctx, "Network.enable", Json::object(), s->sessionId_));
    return core::okStatus();
  };
  // `st` holds the cause independently of the session, so it can still be returned after Close.
  if (core::Status st = setUp(); !st.ok()) {
    s->Close();
    return st.error().wrap("初始化网络监听失败: ");
  }
  return s;
}

Session::~Session() { Close(); }

void Session::Close() {
  if (!cancelTab_) return;
  // Moved out and emptied before it runs, so a second call, including the destructor's, returns at
  // once.
  auto fn = std::move(cancelTab_);
  cancelTab_ = nullptr;
  fn();
}

core::Result<Json> Session::Command(std::string_view method, Json params) {
  if (sessionId_.empty() || !conn_) return core::Error("无有效 Target 上下文");
  return conn_->call(Ctx, method, std::move(params), sessionId_);
}

core::Result<Json> Session::Evaluate(const std::string& expression) {
  // `returnByValue` asks for the value as JSON instead of a handle to an object living in the
  // page.
  TEVAKO_ASSIGN_OR_RETURN(Json r, Command("Runtime.evaluate", {{"expression", expression},
                                                               {"returnByValue", true},
                                                               {"awaitPromise", true}}));
  if (auto ex = r.find("exceptionDetails"); ex != r.end() && ex->is_object()) {
    std::string text = str(*ex, "text");
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object() && !str(*e, "description").empty()) {
      text = str(*e, "description");
    }
    return core::Error("script error: " + text);
  }
  // For undefined the browser sends a result without "value", which becomes null here, the same as
  // a script's own null.
  auto res = r.find("result");
  if (res == r.end() || !res->is_object()) return Json();
  auto v = res->find("value");
  return v == res->end() ? Json() : *v;
}

core::Status Session::Pause(std::chrono::milliseconds d) {
  if (Ctx.sleepFor(d)) return core::okStatus();
  // The dereference relies on Ctx having an error once sleepFor has returned false.
  return *Ctx.err();
}

core::Status Session::Navigate(const std::string& url) {
  if (!cancelTab_ || sessionId_.empty()) return core::Error("会话已失效");
  TEVAKO_RETURN_IF_ERROR(Command("Page.navigate", {{"url", url}}));
  TEVAKO_RETURN_IF_ERROR(Pause(1200ms));
  // A trivial script has to make the round trip before success is reported, so a tab that no
  // longer answers shows up here.
  TEVAKO_RETURN_IF_ERROR(Evaluate("true"));
  return core::okStatus();
}

}  // namespace tevako::browser
