// Self-update through the application: the installed version, the check
// of the settings menu, the start-up's check and an install that ends with
// the restart toast and the shell's quit.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/bind.h"
#include "core/json.h"
#include "fake_shell.h"
#include "selfupdate/release_fixture.h"
#include "support/folder_waits.h"
#include "support/matchers.h"

namespace tevako::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using selfupdate::testing::kNew;
using selfupdate::testing::kOld;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using tevako::testing::untilFolderSays;

// A shell that lets the test wait for the events it is sent.
class WaitingShell : public testing::FakeShell {
 public:
  void emit(std::string_view name, std::string_view payloadJson) override {
    // The event is recorded before the lock and the notification. A waiter checks the count under
    // the same mutex, so it either sees the new event or is already waiting when notified; the
    // other order could lose the wake-up.
    FakeShell::emit(name, payloadJson);
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  bool waitForEvents(size_t n) {
    std::unique_lock lock(mu_);
    // Returns false after 20 seconds, so a missing event fails the test instead of hanging it.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return events().size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

class AppUpdateTest : public selfupdate::testing::ReleaseTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, as the next line writes the address of its release server into
    // center.json.
    ReleaseTest::SetUp();
    tmp_.write("center.json", R"({"center_base_url":")" + srv_.baseUrl() + R"("})");
  }
  std::unique_ptr<App> makeApp() {
    Seams s;
    s.managementClient = [this](std::string_view base) {
      quib::Client c = client();
      // The fixture's client is kept except for its address, which is the one the App passes in.
      // The requests therefore reach the server only if center.json was read properly.
      c.BaseURL = std::string(base);
      return c;
    };
    // No pause before the start-up check, so its event comes without a long wait.
    s.updateCheckPause = {};
    return std::make_unique<App>(s);
  }
  std::shared_ptr<WaitingShell> shell_ = std::make_shared<WaitingShell>();
};

TEST_F(AppUpdateTest, TheStartupAsksOnceAndTellsThePageOfANewerVersion) {
  auto app = makeApp();
  app->startup(shell_);
  ASSERT_TRUE(shell_->waitForEvents(1));
  EXPECT_THAT(shell_->events(),
              ElementsAre(testing::FakeShell::Event{
                  "update-available", R"({"currentVersion":"20260101.000000","latestVersion":"20270101.000000",)"
                                      R"("filename":"tevako.zip","sizeBytes":)" +
                                          std::to_string(package_.size()) + "}"}));
  // Together with the single event above, this shows that start-up asks the server once.
  EXPECT_EQ(srv_.requests().size(), 1u);
  EXPECT_EQ(app->AppVersion(), kOld);
}

TEST_F(AppUpdateTest, ThePageChecksAndInstallsThroughItsBoundCalls) {
  auto app = makeApp();
  app->startup(shell_);
  ASSERT_TRUE(shell_->waitForEvents(1));  // the start-up's own check
  deskshell::Bindings b;
  app->bindMethods(b);

  // Bound calls take their arguments as a JSON array and answer with JSON text, which has to be
  // parsed before its fields can be compared.
  core::Result<std::string> checked = b.call("CheckForUpdate", core::json::Json::array());
  ASSERT_THAT(checked, IsOk());
  core::json::Json result = core::json::parse(*checked).valueOr(nullptr);
  EXPECT_EQ(result["currentVersion"], kOld);
  EXPECT_EQ(result["hasUpdate"], true);
  EXPECT_EQ(result["latestVersion"], kNew);
  EXPECT_EQ(result["packageHash"], checkHash_);
  EXPECT_EQ(result["sizeBytes"], checkSize_);

  ASSERT_THAT(b.call("ApplyUpdate", core::json::Json::array({kNew})), IsOk());
  // The toast and the quit are checked without waiting: both must have happened by the time
  // ApplyUpdate returns. The "started" file may appear later, so that one is waited for.
  EXPECT_THAT(shell_->events(), Contains(testing::FakeShell::Event{
                                    "toast", R"({"key":"updateRestarting","version":"20270101.000000"})"}));
  EXPECT_THAT(shell_->calls(), Contains("quit"));
  EXPECT_TRUE(untilFolderSays(tmp_.path(), [&] { return tmp_.exists("started"); }));
  // The same App object now gives the new version, so the value it had before the install is not
  // kept.
  EXPECT_EQ(app->AppVersion(), kNew);
  core::Result<std::string> version = b.call("AppVersion", core::json::Json::array());
  ASSERT_THAT(version, IsOk());
  EXPECT_EQ(*version, "\"20270101.000000\"");
}

TEST_F(AppUpdateTest, WithoutACentreOrAVersionFileThereIsNothingToAsk) {
  // Replaces the file from SetUp with one that names no centre. startup is not called here, so no
  // check of its own can add a request.
  tmp_.write("center.json", "{}");
  auto app = makeApp();
  EXPECT_THAT(app->CheckForUpdate(), HasMessage("请先配置中心地址（center.json）"));
  EXPECT_THAT(app->ApplyUpdate(kNew), HasMessage("请先配置中心地址（center.json）"));
  std::filesystem::remove(tmp_ / "VERSION");
  // A missing version file gives an empty version and not an error.
  EXPECT_EQ(app->AppVersion(), "");
  EXPECT_TRUE(srv_.requests().empty());
}

}  // namespace
}  // namespace tevako::app
