// The operator's sign-in at the identity provider: the browser sign-in,
// the upkeep of the access token, the profile and the sign-out.
#include <chrono>
#include <utility>

#include "app/app.h"
#include "center/config.h"
#include "core/text.h"
#include "identity/client.h"

namespace tevako::app {

namespace {

using core::text::trim;

constexpr std::chrono::seconds kRefreshMargin{60};
constexpr std::chrono::seconds kOlderAttemptWait{3};

int64_t unixSeconds(core::SysTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The last identity takes each profile value that is not blank.
session::State rememberLast(const session::State& st) {
  return st.RememberLastIdentity(st.IdentitySub, st.IdentityName, st.IdentityPicture, st.IdentityEmail,
                                 st.IdentityPhone);
}

// The token can be used as it is: set, and not within the margin of its
// expiry (none known counts as valid).
bool freshEnough(const session::State& st, int64_t now) {
  return st.IdentityExpires > 0 && now < st.IdentityExpires - kRefreshMargin.count();
}

// The profile's known fields over the state's; an empty field keeps what
// the state had.
void takeProfile(session::State& n, const identity::Profile& p) {
  if (!p.Sub.empty()) n.IdentitySub = p.Sub;
  if (!p.Name.empty()) n.IdentityName = p.Name;
  if (!p.Picture.empty()) n.IdentityPicture = p.Picture;
  if (!p.Email.empty()) n.IdentityEmail = p.Email;
  if (!p.Phone.empty()) n.IdentityPhone = p.Phone;
}

}  // namespace

bool App::identitySessionValid() {
  session::State st = snapshot();
  if (trim(st.IdentityAccess).empty()) return false;
  if (st.IdentityExpires <= 0) return true;
  return unixSeconds(seams_.clock->now()) < st.IdentityExpires - kRefreshMargin.count();
}

core::Result<std::string> App::ensureIdentityToken() {
  auto usable = [&](const session::State& st) {
    return freshEnough(st, unixSeconds(seams_.clock->now())) || trim(st.IdentityRefresh).empty();
  };
  session::State st = snapshot();
  if (trim(st.IdentityAccess).empty()) return errString("尚未登录 Identity");
  // An expired token without a refresh token is still handed on: the
  // management service answers 401 and the identity is dropped there.
  if (usable(st)) return st.IdentityAccess;

  // One refresh at a time: a provider that rotates refresh tokens accepts
  // each one once, so a second concurrent refresh with the same token would
  // be refused and sign the operator out. The caller that waited looks
  // again and usually finds the token the first one stored.
  std::lock_guard refreshing(identityRefreshMu_);
  st = snapshot();
  if (trim(st.IdentityAccess).empty()) return errString("尚未登录 Identity");
  if (usable(st)) return st.IdentityAccess;
  const std::string used = st.IdentityRefresh;

  TEVAKO_ASSIGN_OR_RETURN(center::Config cfg, center::Load());
  identity::Client idc;
  core::Result<identity::Token> tok = idc.Refresh(context(), trim(used), cfg);
  if (!tok.ok()) {
    logStep(st.Origin, "刷新 Identity", tok.error().message());
    (void)update([&](session::State s) -> core::Result<session::State> {
      if (s.IdentityRefresh != used) return errString("");  // a newer login is in place: keep it
      return s.ClearIdentity();
    });
    return errString("Identity 已过期，请重新登录");
  }
  idc.EnrichProfile(context(), &*tok, cfg);

  bool replaced = false;
  core::Status s = update([&](session::State n) -> core::Result<session::State> {
    // Signed out or signed in anew while the refresh ran: that stays.
    if (n.IdentityRefresh != used || trim(n.IdentityAccess).empty()) {
      replaced = true;
      return errString("");
    }
    n.IdentityAccess = tok->AccessToken;
    if (!tok->RefreshToken.empty()) n.IdentityRefresh = tok->RefreshToken;
    n.IdentityExpires = unixSeconds(tok->Expiry);
    if (!tok->IDToken.empty()) n.IdentityIDToken = tok->IDToken;
    if (!tok->Sub.empty()) n.IdentitySub = tok->Sub;
    const identity::Profile& p = tok->Profile;
    takeProfile(n, p);
    return rememberLast(n);
  });
  if (replaced) {
    session::State now = snapshot();
    if (trim(now.IdentityAccess).empty()) return errString("尚未登录 Identity");
    return now.IdentityAccess;
  }
  if (!s.ok()) return std::move(s).error();
  return tok->AccessToken;
}

core::Result<View> App::BeginIdentityLogin() {
  TEVAKO_ASSIGN_OR_RETURN(center::Config cfg, center::Load());
  if (!cfg.Ready()) {
    core::Result<std::string> path = center::Path();
    return errString("请先配置 center.json（工作目录或 " + (path.ok() ? *path : std::string("center.json")) +
                     "），需含 center_base_url、issuer、client_id");
  }
  if (identitySessionValid()) return view();

  std::shared_ptr<DoneSignal> older;
  {
    std::lock_guard lock(identityLogin_.mu);
    if (identityLogin_.cancel) identityLogin_.cancel->cancel();
    older = identityLogin_.done;
  }
  if (older) (void)older->waitFor(kOlderAttemptWait);

  core::Context ctx = context().withCancel();
  auto done = std::make_shared<DoneSignal>();
  {
    std::lock_guard lock(identityLogin_.mu);
    identityLogin_.cancel = ctx;
    identityLogin_.done = done;
  }
  struct End {
    App* app;
    core::Context ctx;
    std::shared_ptr<DoneSignal> done;
    ~End() {
      ctx.cancel();
      done->close();
      std::lock_guard lock(app->identityLogin_.mu);
      if (app->identityLogin_.done == done) {
        app->identityLogin_.done.reset();
        app->identityLogin_.cancel.reset();
      }
    }
  } end{this, ctx, done};

  session::State st = snapshot();
  identity::Client idc;
  if (std::shared_ptr<deskshell::Shell> sh = shell()) {
    idc.Open = [sh](const core::Context&, const std::string& url) { return sh->openURL(url); };
  }
  identity::LoginOpt opt;
  opt.LastProfile = {st.LastIdentitySub, st.LastIdentityName, st.LastIdentityPicture, st.LastIdentityEmail,
                     st.LastIdentityPhone};
  opt.IDTokenHint = st.IdentityIDToken;
  if (!opt.HasAccount()) {
    opt.LastProfile = {st.IdentitySub, st.IdentityName, st.IdentityPicture, st.IdentityEmail, st.IdentityPhone};
  }

  core::Result<identity::Token> tok = idc.Login(ctx, cfg, opt);
  if (!tok.ok()) {
    if (ctx.done()) return errString("登录已取消，请重试");
    return std::move(tok).error();
  }

  core::Status s = update([&](session::State n) -> core::Result<session::State> {
    n.IdentityAccess = tok->AccessToken;
    n.IdentityRefresh = tok->RefreshToken;
    n.IdentityExpires = unixSeconds(tok->Expiry);
    n.IdentityIDToken = tok->IDToken;
    n.IdentitySub = tok->Sub;
    const identity::Profile& p = tok->Profile;
    if (!p.Sub.empty()) n.IdentitySub = p.Sub;
    // The profile as given, empty values included: a value the provider
    // no longer has is gone from the view too (the last identity keeps it).
    n.IdentityName = p.Name;
    n.IdentityPicture = p.Picture;
    n.IdentityEmail = p.Email;
    n.IdentityPhone = p.Phone;
    return rememberLast(n);
  });
  if (!s.ok()) return std::move(s).error();

  {
    std::lock_guard lock(claimMu_);
    claims_.emplace_back([this] { autoClaimLocalSites(); });
  }
  if (std::shared_ptr<deskshell::Shell> sh = shell()) {
    sh->unminimise();
    sh->show();
  }
  View v = view();
  v.identityFresh = true;
  return v;
}

core::Result<View> App::RefreshIdentityProfile() {
  TEVAKO_ASSIGN_OR_RETURN(std::string access, ensureIdentityToken());
  TEVAKO_ASSIGN_OR_RETURN(center::Config cfg, center::Load());
  identity::Token tok;
  tok.AccessToken = access;
  tok.Sub = snapshot().IdentitySub;
  identity::Client idc;
  idc.EnrichProfile(context(), &tok, cfg);
  const identity::Profile& p = tok.Profile;
  core::Status s = update([&](session::State n) -> core::Result<session::State> {
    takeProfile(n, p);
    return rememberLast(n);
  });
  if (!s.ok()) return std::move(s).error();
  return view();
}

core::Result<View> App::LogoutIdentity() {
  {
    std::lock_guard lock(identityLogin_.mu);
    if (identityLogin_.cancel) identityLogin_.cancel->cancel();
  }
  cancelSiteSSOLogin();
  core::Status s = update([](session::State n) -> core::Result<session::State> {
    n = n.ClearIdentity();
    n.Origin.clear();
    n.Token.clear();
    n.Username.clear();
    n.Perms.clear();
    return n;
  });
  // The caches belong to the identity that is gone, whatever the save did.
  clearOfficialKeyCache();
  invalidateQuibSitesListCache();
  stopAdminWS();
  resetSync();
  if (!s.ok()) return std::move(s).error();
  return view();
}

}  // namespace tevako::app
