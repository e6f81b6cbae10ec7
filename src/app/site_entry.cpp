// The upkeep of the site login: switching between remembered logins, and
// what happens when the site no longer accepts the login.
#include "app/app.h"
#include "core/text.h"
#include "cms/client.h"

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
  kickAdminWS();
}

std::optional<core::Error> App::loginGone(const core::Error& err) {
  // Only the site's own refusal of the login counts (a 401, or the
  // customer-account 403), not a wrapped one from deeper down.
  if (!cms::LoginRejected(err)) return std::nullopt;
  session::State before = snapshot();
  logStep(before.Origin, "核对登录", err.message());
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

}  // namespace tevako::app
