/*
 * Checks the update functions behind the page: a check on demand, an install and the check at
 * startup. Each gets a Host, whose callbacks here record emitted events and quit requests and
 * build a client for the address read from center.json in the run folder. The release service is
 * the one from ReleaseTest, so an install really replaces files and starts the new program. Tests
 * that install therefore wait for its "started" file before they end.
 */
#include "selfupdate/page.h"

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/folder_waits.h"
#include "support/gate.h"
#include "support/matchers.h"
#include "release_fixture.h"

namespace tevako::selfupdate {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using tevako::testing::untilFolderSays;
using testing::kNew;
using testing::kOld;

// mu_ comes from ReleaseTest and guards events_ and quits_ here besides the service's answers,
// since the callbacks can run on another thread than the test.
class Page : public testing::ReleaseTest {
 protected:
  void SetUp() override {
    ReleaseTest::SetUp();
    // The address ends in a slash, which must not upset the request paths.
    tmp_.write("center.json", R"({"center_base_url":")" + srv_.baseUrl() + R"(/"})");
    // host_ keeps only a pointer; a null one stands for having no shell.
    host_.shell = &shell_;
    host_.emit = [this](std::string_view name, std::string_view payload) {
      std::lock_guard<std::mutex> l(mu_);
      // The pair stores strings, because the views need not outlive the call.
      events_.emplace_back(name, payload);
    };
    host_.quit = [this] {
      std::lock_guard<std::mutex> l(mu_);
      ++quits_;
    };
    host_.client = [this](std::string_view base) {
      // Keeps the test certificate settings of client() and swaps only the address, so requests
      // really go where center.json says.
      quib::Client c = client();
      c.BaseURL = std::string(base);
      return c;
    };
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }

  core::Context shell_ = core::Context::background().withCancel();
  Host host_;
  std::vector<std::pair<std::string, std::string>> events_;
  int quits_ = 0;
};

TEST_F(Page, CheckOnDemandNeedsTheCentre) {
  CheckResult r;
  ASSERT_THAT(CheckOnDemand(host_, r), IsOk());
  EXPECT_EQ(r.latestVersion, kNew);
  EXPECT_EQ(r.currentVersion, kOld);

  tmp_.write("center.json", R"({"center_base_url":"  "})");
  EXPECT_THAT(CheckOnDemand(host_, r), HasMessage("请先配置中心地址（center.json）"));
  tmp_.write("center.json", "{not json");
  EXPECT_FALSE(CheckOnDemand(host_, r).ok());
  // Only the first call reached the service; a blank address and broken JSON are both refused
  // before any request.
  EXPECT_EQ(srv_.requests().size(), 1u);
}

TEST_F(Page, AnInstallRunsOnceAtATimeAndEndsWithTheRestartToast) {
  // The first install waits in its release check until the test lets it go
  // (at the latest when the test ends, so the server can stop).
  auto gate = std::make_shared<tevako::testing::Gate>();
  std::future<core::Status> first;
  // Declared after "first" so that it is destroyed earlier. The destructor of a future from
  // std::async waits for its task, and with the gate still shut after a failed assertion that wait
  // would not end.
  tevako::testing::OpenAtEnd atEnd{gate};
  const std::string answer = fmt::format(
      R"({{"data":{{"has_update":true,"latest_version":"{}","package_hash":"{}","size_bytes":{}}}}})", kNew,
      checkHash_, checkSize_);
  // Owns copies of the gate and the answer, as it runs on the server's side. It does not take mu_,
  // so a waiting request holds up no one who needs that lock.
  srv_.on("GET", "/api/v1/quib-release/check", [gate, answer](const httplib::Request&, httplib::Response& res) {
    gate->wait();
    res.set_content(answer, "application/json");
  });
  // The blank and the newline around the version must be trimmed.
  first = std::async(std::launch::async, [&] { return ApplyFromPage(host_, std::string(" ") + kNew + "\n"); });
  // Once the request is in, the first install is known to be under way. Without this wait the
  // second call could get in first.
  ASSERT_TRUE(srv_.waitForRequests(1));
  EXPECT_THAT(ApplyFromPage(host_, kNew), HasMessage("正在升级，请稍候"));
  gate->open();
  ASSERT_THAT(first.get(), IsOk());
  EXPECT_THAT(events(), ElementsAre(Pair("toast", R"({"key":"updateRestarting","version":"20270101.000000"})")));
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(untilFolderSays(tmp_.path(), [&] { return tmp_.exists("started"); }));

  // The lock is free again, also after a failure.
  EXPECT_THAT(ApplyFromPage(host_, kNew), HasMessage("安装包版本 20270101.000000 不高于本机 20270101.000000，已取消"));
  // Comes right after a failed install: a lock still held would answer with the "正在升级" message
  // instead.
  EXPECT_THAT(ApplyFromPage(host_, "x"), HasMessage("目标版本号非法: x"));
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(Page, WithoutAShellAnInstallNeitherToastsNorQuits) {
  host_.shell = nullptr;
  ASSERT_THAT(ApplyFromPage(host_, kNew), IsOk());
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(quits_, 0);
  // The install itself still took place and started the new program.
  EXPECT_TRUE(untilFolderSays(tmp_.path(), [&] { return tmp_.exists("started"); }));
}

TEST_F(Page, TheStartupCheckTellsThePageOfANewerVersion) {
  StartupCheck(host_, core::Context::background(), {});
  EXPECT_THAT(events(), ElementsAre(Pair("update-available",
                                         R"({"currentVersion":"20260101.000000","latestVersion":"20270101.000000",)"
                                         R"("filename":"tevako.zip","sizeBytes":)" + std::to_string(package_.size()) + "}")));
  {
    // The service's handler reads hasUpdate_ on its own thread.
    std::lock_guard<std::mutex> l(mu_);
    hasUpdate_ = false;
  }
  StartupCheck(host_, core::Context::background(), {});
  EXPECT_EQ(events().size(), 1u);
  // Both checks were sent, so the silence of the second comes from its answer.
  EXPECT_EQ(srv_.requests().size(), 2u);
}

TEST_F(Page, TheStartupCheckIsSilentWithoutAVersionOrACentre) {
  fs::remove(tmp_ / "VERSION");
  StartupCheck(host_, core::Context::background(), {});
  // Put back so that the next check can only stop at the missing centre address.
  tmp_.write("VERSION", kOld);
  tmp_.write("center.json", "{}");
  StartupCheck(host_, core::Context::background(), {});
  // An ended job does not check at all.
  tmp_.write("center.json", R"({"center_base_url":")" + srv_.baseUrl() + R"("})");
  core::Context ended = core::Context::background().withCancel();
  ended.cancel();
  // VERSION and the centre are both in order again, which leaves the cancelled context as the one
  // reason for sending nothing.
  StartupCheck(host_, ended, std::chrono::seconds(8));
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_TRUE(srv_.requests().empty());
}

}  // namespace
}  // namespace tevako::selfupdate
