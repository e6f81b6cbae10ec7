// The identity client against a real OpenID Connect provider (npm's
// oidc-provider, pinned in tests/tools), started on loopback for the test.
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/process.h"
#include "fake_idp.h"
#include "identity/client.h"
#include "support/fake_browser.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::identity {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::IsOk;
using namespace std::chrono_literals;

const core::Context bg = core::Context::background();

// The provider as a child process; killed with its process group at the end.
class OidcProvider {
 public:
  OidcProvider(const std::string& clientID, const std::string& redirect) {
    const auto& ca = tevako::testing::testCa();
    core::ProcessOptions opts;
    opts.argv = {"node",     std::string(TEVAKO_SOURCE_DIR) + "/tests/tools/oidc_provider.mjs",
                 "--cert",   ca.serverCertPath.string(),
                 "--key",    ca.serverKeyPath.string(),
                 "--client", clientID,
                 "--redirect", redirect,
                 "--out",    (dir_ / "issuer.txt").string()};
    opts.timeout = 120s;
    thread_ = std::thread([this, opts] {
      auto r = core::runProcess(ctx_, opts);
      std::lock_guard lk(mu_);
      ended_ = true;
      if (r.ok()) stderr_ = r->err; else stderr_ = r.error().message();
    });
    // Waits for the provider to say where it listens (or to die trying).
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lk(mu_);
        if (ended_) break;
      }
      auto text = core::readFile(dir_ / "issuer.txt");
      if (text.ok() && !text->empty()) {
        issuer_ = *text;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~OidcProvider() {
    ctx_.cancel();
    thread_.join();
  }
  const std::string& issuer() const { return issuer_; }
  std::string failure() {
    std::lock_guard lk(mu_);
    return stderr_;
  }

 private:
  tevako::testing::TempDir dir_;
  core::Context ctx_ = bg.withCancel();
  std::thread thread_;
  std::mutex mu_;
  bool ended_ = false;   // guarded by mu_
  std::string stderr_;   // guarded by mu_
  std::string issuer_;
};

TEST(RealProvider, SignInRefreshAndUserinfo) {
  const std::string redirect = "http://127.0.0.1:" + std::to_string(freePort()) + "/callback";
  OidcProvider idp("cms-quib", redirect);
  ASSERT_FALSE(idp.issuer().empty()) << "the provider did not start: " << idp.failure();

  center::Config cfg;
  cfg.CenterBaseURL = "https://center.invalid";
  cfg.Issuer = idp.issuer();
  cfg.RedirectURI = redirect;
  tevako::testing::FakeBrowser browser;
  tevako::testing::BrowsedPage last;
  Client client;
  client.HTTP = trustingHTTP();
  client.LoginWait = 30s;  // the browser here needs no operator
  Openers openers;  // waits for the opener before `browser` and `last` go
  client.Open = openers.wrap([&](const core::Context&, const std::string& url) -> core::Status {
    browser.open(url);
    last = browser.open(url + "continue");
    return {};
  });

  auto discovery = client.Discover(bg, cfg.Issuer);
  ASSERT_THAT(discovery, IsOk());
  EXPECT_THAT(discovery->TokenEndpoint, ::testing::StartsWith(idp.issuer()));

  auto tok = client.Login(bg, cfg, {});
  openers.wait();
  ASSERT_THAT(tok, IsOk()) << "browser ended at " << last.url << ": " << last.body << last.error;
  EXPECT_THAT(last.body, HasSubstr("登录成功"));
  EXPECT_EQ(tok->Sub, "user-1");
  EXPECT_FALSE(tok->RefreshToken.empty());
  EXPECT_FALSE(tok->IDToken.empty());
  EXPECT_GT(tok->Expiry, core::systemClock().now());
  EXPECT_EQ(tok->Profile, (Profile{"user-1", "Test User", "https://pictures.example/user-1.png",
                                   "test.user@example.com", "+86 138 0000 0000"}));

  auto refreshed = client.Refresh(bg, tok->RefreshToken, cfg);
  ASSERT_THAT(refreshed, IsOk());
  EXPECT_EQ(refreshed->Sub, "user-1");
  EXPECT_NE(refreshed->AccessToken, tok->AccessToken);

  auto info = client.FetchUserInfo(bg, discovery->UserInfoEndpoint, refreshed->AccessToken);
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->Email, "test.user@example.com");

  Token stored;
  stored.AccessToken = refreshed->AccessToken;
  stored.Sub = "user-1";
  client.EnrichProfile(bg, &stored, cfg);
  EXPECT_EQ(stored.Profile.Name, "Test User");

  // A refresh token the provider never issued is refused; the refusal is
  // the exchange's error.
  auto bogus = client.Refresh(bg, "not-a-refresh-token", cfg);
  EXPECT_THAT(bogus, testing::HasMessage(HasSubstr("换票失败: ")));
}

}  // namespace
}  // namespace tevako::identity
