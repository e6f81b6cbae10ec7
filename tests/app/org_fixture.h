// What the sign-in and organisation tests share: an App on a recording
// shell, with a fixed clock, a trusted test CA and loopback fakes of the
// identity provider and the management service named in "center.json".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "fake_center.h"
#include "fake_shell.h"
#include "identity/fake_idp.h"
#include "support/run_dir.h"
#include "support/test_ca.h"

namespace tevako::app::testing {

using namespace std::chrono_literals;

constexpr int64_t kNow = 1797595200;  // 2026-12-18T12:00:00Z

class OrgTest : public tevako::testing::RunDirTest {
 protected:
  // The shell the App starts with.
  virtual std::shared_ptr<FakeShell> makeShell() { return std::make_shared<FakeShell>(); }

  void SetUp() override {
    writeCenter("");
    shell_ = makeShell();
    Seams s;
    s.clock = &clock_;
    s.updateCheckPause = std::chrono::hours(1);  // no release check during a test
    app_ = std::make_unique<App>(s);
    app_->startup(shell_);
  }
  void writeCenter(const std::string& officialModel) {
    tmp_.write("center.json", R"({"center_base_url":")" + center_.base() + R"(","issuer":")" + idp_.issuer() +
                                  R"(","redirect_uri":")" + redirect_ + R"(","official_model":")" + officialModel +
                                  R"("})");
  }
  // Signed in at the identity provider as u1, with a token valid for an hour.
  void signIn(int64_t expires = kNow + 3600, std::string refresh = "rt-0") {
    session::State st = app_->snapshot();
    st.IdentityAccess = "at-0";
    st.IdentityRefresh = std::move(refresh);
    st.IdentityExpires = expires;
    st.IdentityIDToken = "id-0";
    st.IdentitySub = "u1";
    st.IdentityName = "Ann";
    app_->installState(st);
  }
  void setState(const std::function<void(session::State&)>& f) {
    session::State st = app_->snapshot();
    f(st);
    app_->installState(st);
  }
  size_t tokenCalls() const { return idp_.at("/token").size(); }

  std::string redirect_ = "http://127.0.0.1:" + std::to_string(identity::freePort()) + "/callback";
  tevako::testing::ScopedEnv trust_{"SSL_CERT_FILE", tevako::testing::testCa().caCertPath.c_str()};
  core::FixedClock clock_{core::fromUnixNanos(kNow * 1000000000LL)};
  identity::FakeIdp idp_;
  FakeCenter center_;
  std::shared_ptr<FakeShell> shell_;
  std::unique_ptr<App> app_;
};

}  // namespace tevako::app::testing
