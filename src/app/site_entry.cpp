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
  return view();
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
  return errString("登录已失效");
}

}  // namespace tevako::app
