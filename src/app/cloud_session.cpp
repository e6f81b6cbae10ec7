// Entering a cloud site of the operator's list without its password: a
// one-time access code from the management service, exchanged at the
// site's session entry for a site token that becomes the current login.
#include <utility>

#include "app/app.h"
#include "cms/client.h"
#include "cms/session_exchange.h"
#include "core/text.h"
#include "httpx/url.h"
#include "quibsites/sites.h"

namespace tevako::app {

namespace {

using core::text::trim;

constexpr std::string_view kDirectSite = "直连站点请使用账号密码或站点 SSO 登录";

// The site token may only travel to the site itself, and never in the
// clear over the network: https, or http on this machine.
bool safeSessionOrigin(const std::string& origin, const std::string& domain) {
  core::Result<httpx::Url> u = httpx::parseUrl(origin);
  if (!u.ok() || u->host.empty()) return false;
  bool secure = u->scheme == "https" || (u->scheme == "http" && httpx::isLoopbackHost(u->host));
  return secure && session::SameSiteHost(origin, domain);
}

}  // namespace

core::Status App::establishQuibSiteSession(std::string_view uuidText) {
  std::string uuid(trim(uuidText));
  if (uuid.empty() || quibsites::IsLocalOpsID(uuid)) return errString(kDirectSite);
  TEVAKO_ASSIGN_OR_RETURN(QuibSiteView site, lookupQuibSiteByUUID(uuid));
  if (site.OpsOnly) return errString(kDirectSite);
  if (!site.Initialized) return errString("站点尚未完成部署初始化");
  TEVAKO_ASSIGN_OR_RETURN(quib::Client mc, quibIdentityClient());
  core::Result<quib::AccessCode> code = mc.CreateAccessCode(context(), uuid);
  if (!code.ok()) {
    if (quib::Conflict(code.error())) return errString("站点尚未完成部署初始化，无法建立管理会话");
    return wrapQuibIdentity(code.error());
  }

  // Where the token will be used is settled before the code is spent: the
  // exchange answers with the token, so an address that fails the check
  // gets neither the code nor a chance to hand out a token.
  std::string domain = session::SiteDomainOf(site.Domain);
  if (domain.empty()) return errString("缺少站点域名");
  std::string origin = cms::OriginFromSessionURL(code->SessionURL);
  if (origin.empty()) origin = "https://" + domain;
  if (!safeSessionOrigin(origin, domain)) {
    logStep(origin, "建立管理会话", "会话地址不是本站的 https 地址");
    return errString("会话地址不安全：只接受本站域名的 https 地址");
  }

  TEVAKO_ASSIGN_OR_RETURN(cms::QuibSession qs, cms::ExchangeQuibSession(context(), code->SessionURL, code->Code));

  session::State st = snapshot();
  std::string username;
  std::vector<std::string> perms;
  core::Result<cms::Me> me = cms::New(origin, qs.Token).CurrentUser(context());
  if (me.ok()) {
    username = me->Name.empty() ? std::string(trim(qs.DisplayName)) : me->Name;
    perms = me->Perms;
  } else {
    username = std::string(trim(qs.DisplayName));
    if (username.empty()) username = st.IdentityName;
    if (username.empty()) username = st.IdentitySub;
  }

  return update([&](session::State n) -> core::Result<session::State> {
    n.Origin = origin;
    n.Token = qs.Token;
    n.Username = username;
    n.Perms = perms;
    n.LastSiteDomain = domain;
    n.LastSiteUUID = uuid;
    return n.Remember();
  });
}

bool App::refreshQuibSiteSession() {
  session::State st = snapshot();
  if (trim(st.IdentityAccess).empty()) return false;
  std::string uuid(trim(st.LastSiteUUID));
  if (uuid.empty() || quibsites::IsLocalOpsID(uuid)) return false;
  core::Status s = establishQuibSiteSession(uuid);
  if (!s.ok()) {
    logStep(st.Origin, "续期管理会话", s.error().message());
    return false;
  }
  kickAdminWS();
  emit("auth-back");
  return true;
}

}  // namespace tevako::app
