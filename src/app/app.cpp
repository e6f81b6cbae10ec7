#include "app/app.h"

#include <utility>

#include "core/log.h"
#include "httpx/loopback.h"
#include "kernel/agent/init.h"

namespace tevako::app {

namespace {

Seams withDefaults(Seams s) {
  if (!s.loadSession) s.loadSession = [] { return session::Load(); };
  if (!s.saveSession) s.saveSession = [](const session::State& st) { return session::Save(st); };
  if (!s.clock) s.clock = &core::systemClock();
  return s;
}

}  // namespace

App::App() : App(Seams{}) {}

App::App(Seams seams) : seams_(withDefaults(std::move(seams))) {
  // The agent registry and the tool tables are read by every turn and by
  // the model slots; they are built once, before anything can ask.
  kernel::agent::Init();
}

App::~App() {
  // Jobs still waiting on the application's context (the update check's
  // pause) end now instead of holding the worker's threads.
  ctx_.cancel();
  stopScheduler();
  // The worker's jobs reach into the members below (the reception desk, the
  // sync and chat fields): the pool ends before any of them goes.
  if (bg_) bg_->stop();
}

void App::logStep(std::string_view site, std::string_view step, std::string_view reason) const {
  core::logStep(site, step, reason);
}

worker::Worker& App::background() {
  std::call_once(bgOnce_, [&] { bg_ = worker::Worker::Start(2); });
  return *bg_;
}

std::shared_ptr<deskshell::Shell> App::shell() const {
  std::lock_guard lock(shellMu_);
  return shell_;
}

void App::emit(std::string_view name, std::string_view payloadJson) {
  if (auto sh = shell()) sh->emit(name, payloadJson);
}

void App::HideToTray() {
  if (auto sh = shell()) sh->hide();
}

void App::ShowMain() {
  if (auto sh = shell()) {
    sh->unminimise();
    sh->show();
  }
}

void App::startup(std::shared_ptr<deskshell::Shell> shell) {
  auto step = [&](std::string_view name) {
    if (seams_.startupStep) seams_.startupStep(name);
  };

  step("shell");
  {
    std::lock_guard lock(shellMu_);
    shell_ = std::move(shell);
  }

  step("preview");
  startPreview();

  step("session");
  core::Result<session::State> loaded = seams_.loadSession();
  if (!loaded.ok()) {
    logStep("", "读取会话", loaded.error().message());
    session::State st = session::EmptyState();
    st.Theme = session::NormalizeTheme(st.Theme);
    std::lock_guard lock(stateMu_);
    st_ = std::move(st);
    loadFailed_ = true;
  } else {
    session::State copy = *loaded;
    copy.Theme = session::NormalizeTheme(copy.Theme);
    core::Status saved = seams_.saveSession(copy);
    if (!saved.ok()) logStep(loaded->Origin, "保存会话", saved.error().message());
    std::lock_guard lock(stateMu_);
    st_ = saved.ok() ? std::move(copy) : std::move(loaded).value();
  }

  step("worker");
  (void)background();

  step("tray");
  startTray();

  step("scheduler");
  initScheduler();

  step("update");
  kickUpdateCheck();

  step("adopt");
  (void)adoptSameSiteToken();

  step("saved login");
  if (!snapshot().Token.empty()) {
    // Checked behind the page: a slow or unreachable site never holds up
    // the window. The pull sync is asked for and the link (re)started again
    // after the check, which leaves it stopped when the login turned out
    // gone.
    background().Go([this] {
      refreshSavedLogin();
      kickPageSync();
      kickAdminWS();
    });
  }
}

}  // namespace tevako::app
