#include "desk_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "deskshell/internal/main_thread.h"

namespace tevako::deskshell {

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (internal::onMainThread()) {
      g_main_context_iteration(nullptr, FALSE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

FakeBrowser::FakeBrowser() : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
  bin_.write("xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.log\"\n");
  std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms(0755));
  ::setenv("PATH", (bin_.path().string() + ":" + oldPath_).c_str(), 1);
}

FakeBrowser::~FakeBrowser() { ::setenv("PATH", oldPath_.c_str(), 1); }

namespace {

// Shared by every test page: `app` is the bound object; settle() turns a
// promise into "resolved: <value>" or the rejection's message; until()
// polls an asynchronous condition.
constexpr const char* kHelpers = R"js(
const app = desk.bound.App;
const done = (v) => app.Done(v === undefined ? null : v);
window.addEventListener('error', (e) => done({ scriptError: String(e.message) }));
window.addEventListener('unhandledrejection', (e) => done({ scriptError: 'unhandled: ' + (e.reason && e.reason.message || e.reason) }));
async function settle(p) {
  try { const v = await p; return 'resolved: ' + JSON.stringify(v); }
  catch (e) { return e instanceof Error ? e.message : 'not an Error: ' + String(e); }
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(fn, want, ms = 8000) {
  const end = performance.now() + ms;
  for (;;) {
    const v = await fn();
    if (v === want) return true;
    if (performance.now() > end) return false;
    await pause(20);
  }
}
)js";

}  // namespace

void DeskTest::SetUp() {
  std::string why = testing::desktopMissing();
  if (!why.empty()) GTEST_SKIP() << "no X display could be started: " << why;
  opts_.title = "测试窗口";
  opts_.width = 800;
  opts_.height = 600;
  opts_.bindings.add("Done", [this](Json v) -> core::Status {
    result_ = std::move(v);
    internal::postToMain([] { gtk_main_quit(); });
    return core::okStatus();
  });
  opts_.onStartup = [this](std::shared_ptr<Shell> shell) {
    shell_ = shell;
    if (startup_) startup_(shell);
  };
  internal::Probes p;
  p.windowReady = [this](GtkWindow* w, WebKitWebView* v) {
    window_ = w;
    view_ = v;
  };
  internal::setProbes(std::move(p));
}

Json DeskTest::runPage(const std::string& script, const std::string& body, std::chrono::seconds limit) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + body + "<script>" +
                     kHelpers + "\n(async () => {\n" + script + "\n})();</script></body></html>";
  files_.emplace("index.html", html);
  opts_.assets = Assets::fromFiles(files_);
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return finished; })) {
      timedOut_ = true;
      internal::postToMain([] { gtk_main_quit(); });
    }
  });
  core::Status st = run(std::move(opts_));
  {
    std::lock_guard lock(mu);
    finished = true;
    cv.notify_all();
  }
  watchdog.join();
  EXPECT_TRUE(st.ok()) << st.error().message();
  EXPECT_FALSE(timedOut_) << "the page did not finish within " << limit.count() << " s";
  if (result_.is_object() && result_.contains("scriptError")) {
    ADD_FAILURE() << "the page failed: " << result_["scriptError"].get<std::string>();
  }
  return result_;
}

}  // namespace tevako::deskshell
