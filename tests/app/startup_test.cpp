// The start-up sequence and the window calls, with spies on the session
// files and a recording shell.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "fake_shell.h"
#include "session/state.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::IsOk;

// Records the start-up as a list of words in steps. The seams add to it in the order they are
// called, so one comparison covers both the sequence and the session file access.
class StartupTest : public tevako::testing::RunDirTest {
 protected:
  // Without a loader the session is read from the run folder, which is how a first start is
  // played.
  std::unique_ptr<App> makeApp(std::function<core::Result<session::State>()> load = nullptr) {
    Seams s;
    s.loadSession = [this, load]() -> core::Result<session::State> {
      steps.push_back("load");
      return load ? load() : session::Load();
    };
    s.saveSession = [this](const session::State& st) -> core::Status {
      // Noted before the failure is decided, so a refused save appears as well. The theme tells
      // whether the state was saved before or after it was normalised.
      steps.push_back("save " + st.Theme);
      if (failSave) return core::Error("只读文件系统");
      return session::Save(st);
    };
    s.startupStep = [this](std::string_view step) {
      // The shell is kept first: every later step can already reach it.
      steps.push_back(std::string(step) + (app && app->shell() ? " (shell)" : ""));
    };
    auto a = std::make_unique<App>(s);
    return a;
  }

  std::vector<std::string> steps;
  bool failSave = false;
  // Set by the test after makeApp() and read by the step seam. While it is null, or the App has no
  // shell, steps carry no "(shell)" mark.
  App* app = nullptr;
};

TEST_F(StartupTest, StepsRunInOrderAndAFirstStartSavesTheDefaultsOnce) {
  auto owned = makeApp();
  app = owned.get();
  auto shell = std::make_shared<testing::FakeShell>();
  app->startup(shell);
  // "load" and "save titanium" come from the session seams and not from startupStep, hence no mark
  // on them.
  EXPECT_THAT(steps, ElementsAre("shell", "preview (shell)", "session (shell)", "load", "save titanium", "worker (shell)",
                                 "tray (shell)", "scheduler (shell)", "update (shell)", "adopt (shell)",
                                 "saved login (shell)"));
  session::State st = app->snapshot();
  EXPECT_EQ(st.Theme, "titanium");
  EXPECT_EQ(app->view().lang, "zh");
  EXPECT_TRUE(tmp_.exists("session.json"));
  // The worker was made by the start-up: a job runs on it.
  bool ran = false;
  // Do() returns after the job has run, so the local variable can be captured by reference and
  // read straight away.
  EXPECT_THAT(app->background().Do([&] { ran = app->background().onPoolThread(); }), IsOk());
  EXPECT_TRUE(ran);
  EXPECT_EQ(app->background().threadCount(), 2u);
}

TEST_F(StartupTest, ALoadedStateIsNormalisedAndSavedOrKeptAsLoaded) {
  session::State stored;
  stored.Origin = "https://a.example";
  stored.Theme = "dark";
  auto owned = makeApp([&] { return core::Result<session::State>(stored); });
  app = owned.get();
  app->startup(nullptr);
  // The stored name "dark" is turned into "linear", and the changed state is written back.
  EXPECT_EQ(app->snapshot().Theme, "linear");
  EXPECT_THAT(steps, ::testing::Contains("save linear"));

  // The second App writes to the same list, so the first run is cleared out.
  steps.clear();
  failSave = true;
  auto second = makeApp([&] { return core::Result<session::State>(stored); });
  ::testing::internal::CaptureStderr();
  second->startup(nullptr);
  std::string log = ::testing::internal::GetCapturedStderr();
  // When the save fails, memory keeps what the file holds, so the two don't drift apart.
  EXPECT_EQ(second->snapshot().Theme, "dark");  // as stored
  EXPECT_THAT(log, HasSubstr("站点=https://a.example 步骤=保存会话 原因=只读文件系统"));
}

TEST_F(StartupTest, ALoadErrorIsLoggedAndTheStandInIsNotSaved) {
  auto owned = makeApp([] { return core::Result<session::State>(core::Error("会话文件坏了")); });
  app = owned.get();
  ::testing::internal::CaptureStderr();
  app->startup(nullptr);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("站点= 步骤=读取会话 原因=会话文件坏了"));
  EXPECT_EQ(app->snapshot().Theme, "titanium");
  // There is no "save" between "load" and "worker": writing the defaults would replace the file
  // that could not be read.
  EXPECT_THAT(steps, ElementsAre("shell", "preview", "session", "load", "worker", "tray", "scheduler", "update", "adopt",
                                 "saved login"));
}

TEST_F(StartupTest, TheStartUpAdoptsARememberedTokenOfTheSameSite) {
  session::State stored;
  stored.Origin = "https://shop.example";
  stored.Accounts = {{"https://www.shop.example", "tok", "ann", {}}};
  auto owned = makeApp([&] { return core::Result<session::State>(stored); });
  app = owned.get();
  auto shell = std::make_shared<testing::FakeShell>();
  app->startup(shell);
  EXPECT_EQ(app->snapshot().Token, "tok");
  EXPECT_THAT(shell->eventNames(), ElementsAre("auth-back"));
  EXPECT_TRUE(app->view().loggedIn);
}

TEST_F(StartupTest, WindowCallsReachTheShellOnlyWhenThereIsOne) {
  auto owned = makeApp();
  app = owned.get();
  // Calls made before the start-up are dropped and not queued, so the list at the end holds one
  // "hide" and one "show".
  app->HideToTray();
  app->ShowMain();
  app->emit("toast", "{}");  // no shell: nothing happens
  auto shell = std::make_shared<testing::FakeShell>();
  app->startup(shell);
  app->HideToTray();
  app->ShowMain();
  EXPECT_THAT(shell->calls(), ElementsAre("hide", "unminimise", "show"));
}

}  // namespace
}  // namespace tevako::app
