// Direct sign-in to one site with the site's own account: the typed domain,
// the login form's pieces (logo, captcha, SSO settings), password and SSO
// sign-in, the common acceptance of a new token, and signing out.
#include <chrono>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/signin.h"
#include "cms/client.h"
#include "core/json.h"
#include "core/text.h"
#include "httpx/status_error.h"
#include "quibsites/sites.h"

namespace tevako::app {

namespace {

constexpr const char* kNoDomainHint = "没有域名，请先在运营中心完成站点部署";
constexpr const char* kNotSiteHint = "这个域名不是生成式官网，请确认站点已在运营中心部署完成";
constexpr const char* kNeedDomain = "请先填写站点域名";
constexpr const char* kSSOCancelled = "登录已取消，请重试";
// How long a new SSO attempt waits for the one it cancelled to end.
constexpr auto kSSOHandOver = std::chrono::seconds(3);

// The site's own refusals of a password sign-in, matched exactly.
struct LoginRefusal {
  const char* body;
  const char* text;
};
constexpr LoginRefusal kLoginRefusals[] = {
    {"Invalid credentials", "账号或密码不对"},
    {"Invalid or expired captcha", "验证码不对，请再拖一次"},
    {"Local login is disabled", "站点已关闭本地登录"},
};

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

session::State withoutLogin(session::State st) {
  st.Token.clear();
  st.Username.clear();
  st.Perms.clear();
  return st;
}

// Brings the window forward and tells the page that the login changed.
void announceSignIn(App& app, const View& v) {
  std::shared_ptr<deskshell::Shell> sh = app.shell();
  if (!sh) return;
  sh->unminimise();
  sh->show();
  app.emit("auth-back");
  core::json::Writer w;
  w.beginObject().key("key").string("siteLoginOk").key("who").string(v.username).endObject();
  app.emit("toast", w.take());
}

}  // namespace

std::string toJson(const DomainResult& r) {
  // The View's keys stay at the top level: its object is reopened for the
  // two keys of the answer.
  std::string out = toJson(r.view);
  out.pop_back();
  core::json::Writer w;
  w.string(r.installHint);
  out += ",\"installHint\":" + w.take();
  core::json::Writer m;
  m.string(r.message);
  out += ",\"message\":" + m.take() + "}";
  return out;
}

core::Status App::clearOrigin() {
  return update([](session::State st) -> core::Result<session::State> {
    st.Origin.clear();
    return withoutLogin(std::move(st));
  });
}

core::Result<DomainResult> App::SubmitDomain(const std::string& domain) {
  auto hinted = [&](const char* hint) -> core::Result<DomainResult> {
    if (core::Status s = clearOrigin(); !s.ok()) return std::move(s).error();
    return DomainResult{view(), hint, ""};
  };
  core::Result<std::string> normal = cms::NormalizeOrigin(domain);
  if (!normal.ok()) return hinted(kNoDomainHint);
  const std::string origin = *normal;
  // The probe carries no token: the site is not known to be ours yet.
  if (!cms::New(origin, "").Probe(context()).ok()) return hinted(kNotSiteHint);

  session::State s = snapshot();
  std::string token, username;
  std::vector<std::string> perms;
  // A token is only ever sent back to the exact origin it belongs to; for
  // any other origin the login is dropped unsent.
  if (!trimmed(s.Token).empty() && s.Origin == origin) {
    core::Result<cms::Me> me = cms::New(origin, s.Token).CurrentUser(context());
    if (me.ok()) {
      token = s.Token;
      username = me->Name;
      perms = me->Perms;
    } else {
      logStep(origin, "核对登录", me.error().message());
      if (!cms::LoginRejected(me.error())) return std::move(me).error();
    }
  }
  core::Status u = update([&](session::State st) -> core::Result<session::State> {
    st.Origin = origin;
    st.Token = token;
    st.Username = username;
    st.Perms = perms;
    return st;
  });
  if (!u.ok()) return std::move(u).error();
  return DomainResult{view(), "", ""};
}

core::Result<std::string> App::SiteLogo() {
  std::string origin = trimmed(snapshot().Origin);
  if (origin.empty()) return std::string();
  return cms::New(origin, "").FetchLogo(context());
}

core::Result<cms::Slide> App::LoadCaptcha() {
  std::string origin = trimmed(snapshot().Origin);
  if (origin.empty()) return errString(kNeedDomain);
  return cms::New(origin, "").FetchCaptcha(context());
}

core::Result<cms::SSOStatus> App::SiteSSOStatus() {
  std::string origin = trimmed(snapshot().Origin);
  if (origin.empty()) return errString(kNeedDomain);
  return cms::New(origin, "").FetchSSOStatus(context());
}

core::Result<View> App::PasswordLogin(const std::string& rawAccount, const std::string& rawPassword,
                                      const std::string& captchaID, int64_t x, int64_t y) {
  std::string account = trimmed(rawAccount);
  std::string password = trimmed(rawPassword);
  std::string origin = trimmed(snapshot().Origin);
  if (origin.empty()) return errString(kNeedDomain);
  if (account.empty() || password.empty()) return errString("请填写账号（手机号或邮箱）和密码");
  core::Result<std::string> token =
      cms::New(origin, "").PasswordLogin(context(), account, password, cms::CaptchaPoint{captchaID, x, y});
  if (!token.ok()) {
    logStep(origin, "登录", token.error().message());
    if (const httpx::StatusError* se = httpx::asStatusError(token.error())) {
      for (const LoginRefusal& r : kLoginRefusals) {
        if (se->Body == r.body) return errString(r.text);
      }
    }
    return std::move(token).error();
  }
  core::Result<View> v = acceptToken(origin, *token);
  if (v.ok()) announceSignIn(*this, *v);
  return v;
}

void App::cancelSiteSSOLogin() {
  std::lock_guard lock(siteSSOLoginMu_);
  if (siteSSOLoginCancel_) siteSSOLoginCancel_->cancel();
}

core::Result<View> App::BeginSiteSSOLogin() {
  std::string origin = trimmed(snapshot().Origin);
  if (origin.empty()) return errString(kNeedDomain);

  std::shared_ptr<SSOAttemptEnd> older;
  {
    std::lock_guard lock(siteSSOLoginMu_);
    if (siteSSOLoginCancel_) siteSSOLoginCancel_->cancel();
    older = siteSSOLoginDone_;
  }
  // The older attempt closes its loopback listener as it ends; give it a
  // moment, but never hang on it.
  if (older) older->ended.wait_for(kSSOHandOver);

  core::Context ctx = context().withCancel();
  auto mine = std::make_shared<SSOAttemptEnd>();
  {
    std::lock_guard lock(siteSSOLoginMu_);
    siteSSOLoginCancel_ = ctx;
    siteSSOLoginDone_ = mine;
  }
  struct Leave {
    App* app;
    core::Context ctx;
    std::shared_ptr<SSOAttemptEnd> mine;
    ~Leave() {
      ctx.cancel();
      mine->close.set_value();
      std::lock_guard lock(app->siteSSOLoginMu_);
      // A newer attempt has put its own guard in place: leave it.
      if (app->siteSSOLoginDone_ == mine) {
        app->siteSSOLoginCancel_.reset();
        app->siteSSOLoginDone_.reset();
      }
    }
  } leave{this, ctx, mine};

  cms::Client::OpenURL open;
  if (std::shared_ptr<deskshell::Shell> sh = shell()) {
    open = [sh](const core::Context&, const std::string& url) { return sh->openURL(url); };
  }
  core::Result<std::string> token = cms::New(origin, "").SiteSSOLogin(ctx, open);
  if (!token.ok()) {
    const core::Error& err = token.error();
    if (err.is(core::kCanceled) || err.message().find("登录已取消") != std::string::npos)
      return errString(kSSOCancelled);
    logStep(origin, "站点SSO登录", err.message());
    return std::move(token).error();
  }
  core::Result<View> v = acceptToken(origin, *token);
  if (v.ok()) announceSignIn(*this, *v);
  return v;
}

core::Result<View> App::acceptToken(const std::string& rawOrigin, const std::string& rawToken) {
  std::string token = trimmed(rawToken);
  std::string origin = trimmed(rawOrigin);
  if (token.empty() || origin.empty()) return errString("还没有可用的登录");
  core::Result<cms::Me> me = cms::New(origin, token).CurrentUser(context());
  if (!me.ok()) {
    if (std::optional<core::Error> gone = loginGone(me.error())) return *gone;
    logStep(origin, "核对登录", me.error().message());
    return std::move(me).error();
  }

  // The sites file is written before the state changes: a change runs
  // under the state lock and does no file work. Its failure costs only the
  // site's entry in the local list.
  std::string domain = session::SiteDomainOf(origin);
  std::string siteUUID;
  if (!domain.empty()) {
    core::Result<quibsites::Record> rec = quibsites::RememberOps(domain, me->Name, *seams_.clock);
    if (rec.ok()) siteUUID = rec->UUID;
  }
  core::Status u = update([&](session::State st) -> core::Result<session::State> {
    // The token was checked at this origin and belongs to it, whatever site
    // was chosen meanwhile.
    st.Origin = origin;
    st.Token = token;
    st.Username = me->Name;
    st.Perms = me->Perms;
    if (!domain.empty()) {
      st.LastSiteDomain = domain;
      if (!siteUUID.empty()) st.LastSiteUUID = siteUUID;
    }
    return st.Remember();
  });
  if (!u.ok()) return std::move(u).error();
  resetSync();
  kickPageSync();
  kickAdminWS();
  return view();
}

core::Result<View> App::Logout() {
  core::Status u = update([](session::State st) -> core::Result<session::State> {
    return withoutLogin(st.DropCurrent());
  });
  stopAdminWS();
  if (!u.ok()) return std::move(u).error();
  return view();
}

core::Result<View> App::LogoutSite(const std::string& input) {
  std::string domain = session::SiteDomainOf(input);
  if (domain.empty()) return errString("缺少站点域名");
  bool clearedCurrent = false;
  core::Status u = update([&](session::State st) -> core::Result<session::State> {
    std::erase_if(st.Accounts, [&](const session::Account& a) { return session::SiteDomainOf(a.Origin) == domain; });
    clearedCurrent = session::SiteDomainOf(st.Origin) == domain;
    if (clearedCurrent) st = withoutLogin(std::move(st));
    return st;
  });
  if (!u.ok()) return std::move(u).error();
  if (clearedCurrent) {
    stopAdminWS();
    resetSync();
  }
  return view();
}

}  // namespace tevako::app
