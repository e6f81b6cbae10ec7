// The guarded session state: update's rules, the copies kept of session
// files the run could not load, and the site access of the current login.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/errors.h"
#include "fake_shell.h"
#include "core/clock.h"
#include "session/state.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class StateTest : public tevako::testing::RunDirTest {
 protected:
  // An App whose saves are recorded and fail while `failSave` is set.
  std::unique_ptr<App> makeApp() {
    Seams s;
    s.saveSession = [this](const session::State& st) -> core::Status {
      events.push_back("save " + st.Theme);
      if (failSave) return core::Error("磁盘已满");
      return session::Save(st);
    };
    s.clock = &clock;
    return std::make_unique<App>(s);
  }

  std::vector<std::string> events;
  bool failSave = false;
  core::FixedClock clock{core::fromUnixNanos(1797595200LL * 1000000000LL)};  // 2026-12-18T12:00:00Z
};

TEST_F(StateTest, ChangeAndSaveErrorsLeaveTheStateAsItWas) {
  auto app = makeApp();
  session::State st;
  st.Origin = "https://a.example";
  st.Theme = "sage";
  app->installState(st);

  core::Status s = app->update([](session::State x) -> core::Result<session::State> {
    x.Theme = "amber";
    return core::Error("不行");
  });
  EXPECT_THAT(s, HasMessage("不行"));
  EXPECT_EQ(app->snapshot().Theme, "sage");
  EXPECT_TRUE(events.empty());  // nothing saved for a refused change

  failSave = true;
  ::testing::internal::CaptureStderr();
  s = app->update([](session::State x) -> core::Result<session::State> {
    x.Origin = "https://b.example";
    return x;
  });
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(s, HasMessage("磁盘已满"));
  EXPECT_EQ(app->snapshot().Origin, "https://a.example");
  // The log names the origin as it was before the failed change.
  EXPECT_THAT(log, HasSubstr("站点=https://a.example 步骤=保存会话 原因=磁盘已满"));

  failSave = false;
  EXPECT_THAT(app->update([](session::State x) -> core::Result<session::State> {
    x.Theme = "dark";
    return x;
  }),
              IsOk());
  EXPECT_EQ(app->snapshot().Theme, "linear");  // normalised before it is saved
  EXPECT_EQ(events.back(), "save linear");
  EXPECT_EQ(session::Load()->Theme, "linear");
}

TEST_F(StateTest, AChangeWorksOnACopyAndCannotReenter) {
  auto app = makeApp();
  session::State st;
  st.Theme = "sage";
  app->installState(st);
  core::Status nested;
  std::string seenInside;
  ASSERT_THAT(app->update([&](session::State x) -> core::Result<session::State> {
    x.Theme = "amber";
    // The committed state is unchanged while the change runs, and nothing
    // has been saved yet.
    seenInside = app->snapshot().Theme;
    EXPECT_TRUE(events.empty());
    nested = app->update([](session::State y) -> core::Result<session::State> { return y; });
    return x;
  }),
              IsOk());
  EXPECT_EQ(seenInside, "sage");
  EXPECT_THAT(nested, ErrorIs(errNestedUpdate));
  EXPECT_THAT(events, ElementsAre("save amber"));
  EXPECT_EQ(app->snapshot().Theme, "amber");
}

// A run that could not load its session files keeps copies of them before
// its first save, so the empty stand-in never replaces the only record of
// the operator's logins and models.
TEST_F(StateTest, ARunThatCouldNotLoadKeepsCopiesBeforeItsFirstSave) {
  tmp_.write("session.json", "{ not json");
  tmp_.write("models.bin", "TVKO-sealed-bytes");
  auto app = makeApp();
  ::testing::internal::CaptureStderr();
  app->startup(nullptr);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("步骤=读取会话"));
  EXPECT_EQ(app->snapshot().Theme, "titanium");
  EXPECT_TRUE(events.empty());  // the stand-in is not saved at start-up
  EXPECT_EQ(tmp_.read("session.json"), "{ not json");

  ASSERT_THAT(app->SetTheme("sage"), IsOk());
  EXPECT_EQ(tmp_.read("session.json.bad-20261218T120000Z"), "{ not json");
  EXPECT_EQ(tmp_.read("models.bin.bad-20261218T120000Z"), "TVKO-sealed-bytes");
  EXPECT_EQ(std::filesystem::status(tmp_ / "session.json.bad-20261218T120000Z").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(session::Load()->Theme, "sage");

  // Copies are made once per run.
  clock.advance(std::chrono::minutes(1));
  ASSERT_THAT(app->SetTheme("amber"), IsOk());
  EXPECT_FALSE(tmp_.exists("session.json.bad-20261218T120100Z"));
}

TEST_F(StateTest, WhenNoCopyCanBeKeptEverySaveOfTheRunIsRefused) {
  tmp_.write("session.json", "{ not json");
  // Something already stands where the copy would go, so it cannot be made.
  std::filesystem::create_directories(tmp_ / "session.json.bad-20261218T120000Z" / "x");
  auto app = makeApp();
  ::testing::internal::CaptureStderr();
  app->startup(nullptr);
  core::Result<View> first = app->SetTheme("sage");
  core::Result<View> second = app->SetLang("en");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(first, ErrorIs(errSavesRefused));
  EXPECT_THAT(second, ErrorIs(errSavesRefused));
  EXPECT_THAT(log, HasSubstr("本次运行不保存设置"));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(tmp_.read("session.json"), "{ not json");
  EXPECT_EQ(app->snapshot().Theme, "titanium");
}

TEST_F(StateTest, ClientNeedsOriginAndToken) {
  auto app = makeApp();
  session::State st;
  st.Origin = "https://a.example";
  app->installState(st);
  core::Result<cms::Client> c = app->client();
  ASSERT_THAT(c, ErrorIs(errNotLoggedIn));
  EXPECT_EQ(c.error().kind(), &errNotLoggedIn);
  EXPECT_EQ(c.error().message(), "尚未登录");

  st.Token = "tok";
  app->installState(st);
  ASSERT_THAT(app->client(), IsOk());

  core::Result<localfs::Store> store = app->files();
  ASSERT_THAT(store, IsOk());
  EXPECT_EQ(std::filesystem::path(store->Root).parent_path().filename(), "sites");
  EXPECT_THAT(store->Close(), IsOk());
}

TEST_F(StateTest, ARememberedTokenOfTheSameSiteIsAdoptedOnlyForTheSameSchemeAndPort) {
  auto shell = std::make_shared<testing::FakeShell>();
  auto app = makeApp();
  app->startup(shell);
  struct Row {
    const char* name;
    const char* current;
    const char* remembered;
    bool adopted;
  } rows[] = {
      {"www and cms labels", "https://cms.shop.example", "https://www.shop.example", true},
      {"another port", "https://shop.example", "https://shop.example:8443", false},
      {"plain http", "https://shop.example", "http://shop.example", false},
      {"another site", "https://shop.example", "https://other.example", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session::State st;
    st.Origin = r.current;
    st.Accounts = {{r.remembered, "", "nobody", {}}, {r.remembered, "tok", "ann", {"p1"}}};
    app->installState(st);
    size_t before = shell->events().size();
    EXPECT_EQ(app->adoptSameSiteToken(), r.adopted);
    session::State after = app->snapshot();
    EXPECT_EQ(after.Origin, r.current);
    if (r.adopted) {
      EXPECT_EQ(after.Token, "tok");
      EXPECT_EQ(after.Username, "ann");
      EXPECT_THAT(after.Perms, ElementsAre("p1"));
      ASSERT_EQ(shell->events().size(), before + 1);
      EXPECT_EQ(shell->events().back().name, "auth-back");
    } else {
      EXPECT_EQ(after.Token, "");
      EXPECT_EQ(shell->events().size(), before);
      EXPECT_THAT(app->client(), ErrorIs(errNotLoggedIn));
    }
  }
}

TEST_F(StateTest, TheWorkersJobsEndBeforeTheMembersTheyReachGo) {
  std::unique_ptr<App> app = makeApp();
  app->startup(nullptr);
  App* raw = app.get();
  std::atomic<bool> reached = false;
  // A job that is still running when the App goes, and keeps reaching its
  // members from the moment the App has begun to go (its context is
  // cancelled first) for as long as the App's own end takes.
  app->background().Go([raw, &reached] {
    (void)raw->context().sleepFor(std::chrono::hours(1));
    for (int i = 0; i < 200000; ++i) {
      raw->stopAdminWS();
      (void)raw->SyncProgress();
    }
    reached = true;
  });
  app.reset();
  EXPECT_TRUE(reached);
}

}  // namespace
}  // namespace tevako::app
