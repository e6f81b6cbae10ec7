// The program's window as the operator meets it: the real page, embedded in
// the program, in the real window with the real App bound to it, inside a
// private desktop. The page is driven by a script added to the window's
// web view; it reports through a method the test adds to the bound object.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <set>

#include "app/app.h"
#include "app/window.h"
#include "core/json.h"
#include "deskshell/internal/main_thread.h"
#include "deskshell/shell.h"
#include "desk_fixture.h"
#include "support/temp_dir.h"

namespace tevako::app {
namespace {

using core::json::Json;

// Runs in the page once its own scripts have run: the steps of an operator
// who looks at the state, gets a notice, picks a theme and opens the
// reception tab. Each finding goes into the report handed to SmokeDone.
constexpr const char* kSmokeScript = R"js(
(async () => {
  const app = desk.bound.App;
  const report = {};
  const until = async (fn, ms = 15000) => {
    const end = performance.now() + ms;
    while (!fn()) {
      if (performance.now() > end) return false;
      await new Promise((r) => setTimeout(r, 20));
    }
    return true;
  };
  try {
    // The page started: it asked for the state and painted it.
    report.painted = await until(() => typeof state === 'object' && document.getElementById('gate') && !document.getElementById('gate').hidden);
    const view = await app.GetState();
    report.view = { theme: view.theme, loggedIn: view.loggedIn, lang: view.lang };
    // The window opened maximised, and the page's button says so.
    report.maxGlyph = await until(() => document.getElementById('winMax').textContent === '❐') && document.getElementById('winMax').textContent;
    // The operator leaves the sign-in dialog for the work area.
    document.getElementById('gateClose').click();
    report.gateClosed = await until(() => document.getElementById('gate').hidden);
    // An event from the program: a notice.
    await app.SmokeEmit('toast', JSON.stringify({ key: 'siteLoginOk' }));
    report.toastShown = await until(() => !document.getElementById('toast').hidden);
    report.toast = document.getElementById('toast').textContent;
    // A theme from the picker: saved by the program, painted by the page.
    document.getElementById('themeTrigger').click();
    document.querySelector('#themeList [data-theme-name="crimson"]').click();
    report.themed = await until(() => document.documentElement.dataset.theme === 'crimson');
    report.themeLabel = document.getElementById('themeLabel').textContent;
    report.canvas = getComputedStyle(document.body).backgroundColor;
    // The reception tab.
    document.getElementById('tabReception').click();
    report.reception = await until(() => !document.getElementById('rxView').hidden
      && document.getElementById('tabReception').classList.contains('active'));
    report.chatHidden = document.getElementById('chatView').hidden;
    // The colours have finished moving to the new theme and a frame with
    // them is on screen before the snapshot.
    // (A loaded machine runs the page's frames late; the bound is generous.)
    const moving = () => document.getAnimations().filter((a) => a instanceof CSSTransition);
    report.settled = await until(() => moving().length === 0, 60000);
    if (!report.settled) {
      report.moving = moving().map((a) => `${a.effect && a.effect.target && a.effect.target.id}:${a.transitionProperty}:${a.playState}`);
    }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  } catch (e) {
    report.error = String(e && e.message || e);
  }
  await app.SmokeDone(JSON.stringify(report));
})();
)js";

class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = tevako::testing::desktopMissing();
    if (!why.empty()) GTEST_SKIP() << "no X display could be started: " << why;
    ::setenv("TEVAKO_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TEVAKO_DIR");
    deskshell::internal::setProbes({});
  }

  tevako::testing::TempDir dir_;
};

TEST_F(WindowSmokeTest, TheRealPageRunsInTheWindowWithTheApp) {
  auto assets = deskshell::Assets::embedded("dist");
  ASSERT_TRUE(assets.ok()) << assets.error().message();

  App application;
  deskshell::Options opts = windowOptions(application, std::move(*assets));

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  deskshell::internal::Probes probes;
  probes.windowReady = [&](GtkWindow* w, WebKitWebView* v) {
    window = w;
    view = v;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(v);
    WebKitUserScript* script = webkit_user_script_new(kSmokeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  deskshell::internal::setProbes(probes);

  // What the test adds to the bound object: an event sent through the App,
  // and the end of the run with the page's report and a snapshot of it.
  Json report;
  std::string png;
  std::mutex shellMu;
  std::shared_ptr<deskshell::Shell> shell;
  auto quit = [&] {
    std::lock_guard lock(shellMu);
    if (shell) shell->quit();
  };
  auto startup = std::move(opts.onStartup);
  opts.onStartup = [&](std::shared_ptr<deskshell::Shell> s) {
    {
      std::lock_guard lock(shellMu);
      shell = s;
    }
    startup(std::move(s));
  };
  opts.bindings.add("SmokeEmit", [&](std::string name, std::string payload) -> core::Status {
    application.emit(name, payload);
    return core::okStatus();
  });
  opts.bindings.add("SmokeDone", [&](std::string text) -> core::Status {
    report = Json::parse(text, nullptr, false);
    png = deskshell::snapshotPng(view);
    // Closing the window hides it; the program runs on until it quits.
    bool hiddenNotGone = deskshell::onWindowThread<bool>([&] {
      gtk_window_close(window);
      return true;
    });
    report["closedHidden"] = hiddenNotGone && deskshell::eventually([&] {
      return deskshell::onWindowThread<bool>([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); });
    });
    quit();
    return core::okStatus();
  });

  // The watchdog ends a run that never reports, and leaves at once when the
  // run ends by itself.
  std::mutex endMu;
  std::condition_variable endCv;
  bool finished = false;  // guarded by endMu
  std::thread watchdog([&] {
    std::unique_lock lock(endMu);
    if (!endCv.wait_for(lock, std::chrono::seconds(150), [&] { return finished; })) {
      lock.unlock();
      quit();
    }
  });
  core::Status st = deskshell::run(std::move(opts));
  {
    std::lock_guard lock(endMu);
    finished = true;
  }
  endCv.notify_all();
  watchdog.join();
  ASSERT_TRUE(st.ok()) << st.error().message();
  ASSERT_TRUE(report.is_object()) << "the page did not report";
  EXPECT_FALSE(report.contains("error")) << report.dump();

  // The window as the table of options has it.
  ASSERT_NE(window, nullptr);

  EXPECT_EQ(report["painted"], true);
  EXPECT_EQ(report["view"], Json::parse(R"({"theme":"titanium","loggedIn":false,"lang":"zh"})"));
  EXPECT_EQ(report["maxGlyph"], "❐");
  EXPECT_EQ(report["gateClosed"], true);
  EXPECT_EQ(report["toastShown"], true);
  EXPECT_EQ(report["toast"], "✓ 站点登录成功");
  EXPECT_EQ(report["themed"], true);
  EXPECT_EQ(report["themeLabel"], "🌹 绯红黑曜");
  EXPECT_EQ(report["canvas"], "rgb(13, 10, 11)");
  EXPECT_EQ(report["reception"], true);
  EXPECT_EQ(report["chatHidden"], true);
  EXPECT_EQ(report["settled"], true) << report.value("moving", Json()).dump();
  EXPECT_EQ(report["closedHidden"], true);

  // The theme was saved in the run folder's session file.
  std::ifstream in(dir_ / "session.json");
  Json saved = Json::parse(in, nullptr, false);
  EXPECT_EQ(saved.value("theme", ""), "crimson");

  // The snapshot: written beside the test for a look, and not blank: the
  // crimson canvas in the window's corner and the page's many colours.
  std::ofstream("app_window.png", std::ios::binary) << png;
  auto pic = deskshell::decodePng(png);
  ASSERT_TRUE(pic.has_value()) << "no snapshot";
  EXPECT_GT(pic->width, 1000);
  EXPECT_GT(pic->height, 600);
  // (The snapshot's colours may be off by one from the style's.)
  std::vector<int> corner = pic->at(4, pic->height - 4);
  std::vector<int> crimson = {13, 10, 11};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(corner[i], crimson[i], 2) << "channel " << i;
  std::set<int> colours;
  for (size_t i = 0; i + 2 < pic->rgb.size(); i += 3) {
    colours.insert(pic->rgb[i] << 16 | pic->rgb[i + 1] << 8 | pic->rgb[i + 2]);
  }
  EXPECT_GT(colours.size(), 200u);
}

}  // namespace
}  // namespace tevako::app
