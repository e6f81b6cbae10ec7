// The upkeep of the site login and the entry to a site: the saved login
// checked at start-up, switching between remembered logins, entering a
// site by its address or from the management service's list, and what
// happens when the site no longer accepts the login.
#include "app/app.h"
#include "app/quib_sites.h"
#include "cms/client.h"
#include "core/text.h"
#include "quibsites/sites.h"

namespace tevako::app {

core::Result<View> App::SwitchAccount(int64_t index) {
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    int64_t n = 0;
    for (const auto& a : st.Accounts) {
      if (a.Token.empty()) continue;
      if (n++ != index) continue;
      st.Origin = a.Origin;
      st.Token = a.Token;
      st.Username = a.Username;
      st.Perms = a.Perms;
      if (std::string domain = session::SiteDomainOf(a.Origin); !domain.empty()) st.LastSiteDomain = domain;
      return st;
    }
    return errString("没有这个登录");
  });
  if (!s.ok()) return std::move(s).error();
  resetSync();
  kickPageSync();
  kickAdminWS();
  return view();
}

core::Result<View> App::BeginAddLogin() {
  core::Status s = update([](session::State st) -> core::Result<session::State> {
    st.Origin.clear();
    st.Token.clear();
    st.Username.clear();
    st.Perms.clear();
    return st;
  });
  stopAdminWS();
  if (!s.ok()) return std::move(s).error();
  return view();
}

void App::refreshSavedLogin() {
  session::State s = snapshot();
  if (s.Origin.empty() || s.Token.empty()) return;
  core::Result<cms::Me> me = cms::New(s.Origin, s.Token).CurrentUser(context());
  if (!me.ok()) {
    if (loginGone(me.error())) return;
    // An unreachable site does not sign the operator out.
    logStep(s.Origin, "核对登录", me.error().message());
    return;
  }
  core::Status u = update([&](session::State st) -> core::Result<session::State> {
    // Only the login that was checked is confirmed: a login that changed
    // meanwhile is left as it is.
    if (st.Origin != s.Origin || st.Token != s.Token) return st;
    st.Username = me->Name;
    st.Perms = me->Perms;
    return st.Remember();
  });
  if (!u.ok()) return;
  emit("auth-back");
  kickPageSync();
  kickAdminWS();
}

std::optional<core::Error> App::loginGone(const core::Error& err) {
  // Only the site's own refusal of the login counts (a 401, or the
  // customer-account 403), not a wrapped one from deeper down.
  if (!cms::LoginRejected(err)) return std::nullopt;
  session::State before = snapshot();
  logStep(before.Origin, "核对登录", err.message());
  // A cloud site's session is opened anew when it can be: the login is
  // fresh again and only the failed operation has to be repeated.
  if (refreshQuibSiteSession()) return errString("本站会话已过期，请重试当前操作");
  core::Status s = update([](session::State st) -> core::Result<session::State> {
    st = st.DropCurrent();
    st.Token.clear();
    st.Username.clear();
    st.Perms.clear();
    return st;
  });
  if (!s.ok()) return std::move(s).error();
  emit("auth-back");
  stopAdminWS();
  return errString("登录已失效");
}

core::Result<View> App::ConnectSiteOrigin(const std::string& text) {
  core::Result<std::string> origin = cms::NormalizeOrigin(text);
  if (!origin.ok()) return errString("请填写有效的站点域名");
  std::string domain = session::SiteDomainOf(*origin);
  if (domain.empty()) return errString("缺少站点域名");
  // The sites file first (no file work inside a change); a site the
  // management service lists under this domain is known by its own id.
  std::string siteUUID;
  if (core::Result<quibsites::Record> rec = quibsites::RememberOps(domain, "", *seams_.clock); rec.ok())
    siteUUID = rec->UUID;
  if (core::Result<QuibSiteView> listed = lookupQuibSiteByDomain(domain); listed.ok() && !listed->UUID.empty())
    siteUUID = listed->UUID;
  core::Status u = update([&](session::State st) -> core::Result<session::State> {
    st.Origin = *origin;
    st.Token.clear();
    st.Username.clear();
    st.Perms.clear();
    st.LastSiteDomain = domain;
    st.LastSiteUUID = siteUUID;
    return st;
  });
  if (!u.ok()) return std::move(u).error();
  stopAdminWS();
  resetSync();
  return view();
}

core::Result<View> App::SelectQuibSite(const std::string& uuid) {
  core::Result<QuibSiteView> site = lookupQuibSiteByUUID(uuid);
  if (!site.ok()) return std::move(site).error();
  std::string domain = session::SiteDomainOf(site->Domain);
  if (domain.empty()) return errString("缺少站点域名");
  stopAdminWS();
  resetSync();
  auto chooseForLogin = [&]() -> core::Status {
    return update([&](session::State st) -> core::Result<session::State> {
      st.Origin = "https://" + domain;
      st.Token.clear();
      st.Username.clear();
      st.Perms.clear();
      st.LastSiteDomain = domain;
      st.LastSiteUUID = site->UUID;
      return st;
    });
  };
  if (!site->OpsOnly && site->Initialized && canEnterSite(*site)) {
    core::Status est = establishQuibSiteSession(site->UUID);
    if (est.ok()) {
      kickPageSync();
      kickAdminWS();
      return view();
    }
    (void)chooseForLogin();
    return std::move(est).error();
  }
  if (core::Status u = chooseForLogin(); !u.ok()) return std::move(u).error();
  return view();
}

}  // namespace tevako::app
