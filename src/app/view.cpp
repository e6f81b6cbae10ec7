/*
 * Builds the state the page draws from and writes it as JSON. The session state supplies most
 * fields through a plain conversion; the application then adds the organisation's models, the
 * centre's readiness and the installed version. The language and theme setters store their change
 * through the session update first and build a fresh view only if that succeeded, so the page gets
 * back what was stored.
 */
#include "app/view.h"

#include "app/app.h"
#include "app/models.h"
#include "app/settings.h"
#include "center/config.h"
#include "core/json.h"
#include "core/text.h"
#include "selfupdate/version.h"

namespace tevako::app {

namespace {

// Writes exactly one value, null or an array, as the key written just before it requires.
void stringList(core::json::Writer& w, const std::vector<std::string>& list) {
  if (list.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& s : list) w.string(s);
  w.endArray();
}

}  // namespace

std::string toJson(const ModelBrief& b) {
  core::json::Writer w;
  w.beginObject().key("id").string(b.id).key("name").string(b.name).endObject();
  return w.take();
}

// Fields are written by hand, so a new View field reaches the page only once it is added here too.
std::string toJson(const View& v) {
  core::json::Writer w;
  w.beginObject();
  w.key("origin").string(v.origin);
  w.key("username").string(v.username);
  w.key("theme").string(v.theme);
  w.key("model").string(v.model);
  w.key("loggedIn").boolean(v.loggedIn);
  w.key("identityLoggedIn").boolean(v.identityLoggedIn);
  w.key("identitySub").string(v.identitySub);
  w.key("identityName").string(v.identityName);
  w.key("identityPicture").string(v.identityPicture);
  w.key("identityEmail").string(v.identityEmail);
  w.key("identityPhone").string(v.identityPhone);
  w.key("identityFresh").boolean(v.identityFresh);
  w.key("lastSiteDomain").string(v.lastSiteDomain);
  w.key("lastSiteUUID").string(v.lastSiteUUID);
  w.key("centerReady").boolean(v.centerReady);
  w.key("centerConfigured").boolean(v.centerConfigured);
  w.key("lang").string(v.lang);
  w.key("loginURL").string(v.loginURL);
  w.key("needLogin").boolean(v.needLogin);
  w.key("accounts");
  if (v.accounts.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& a : v.accounts) {
      w.beginObject().key("origin").string(a.origin).key("username").string(a.username);
      w.key("current").boolean(a.current).endObject();
    }
    w.endArray();
  }
  w.key("models");
  if (v.models.empty()) {
    w.null();
  } else {
    w.beginArray();
    // The brief is already JSON text, so it goes in raw; written as a string it would arrive
    // quoted.
    for (const auto& m : v.models) w.raw(toJson(m));
    w.endArray();
  }
  w.key("officialOn").boolean(v.officialOn);
  w.key("extTools");
  stringList(w, v.extTools);
  w.key("mcpServers");
  if (v.mcpServers.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& m : v.mcpServers) {
      w.beginObject().key("name").string(m.Name).key("url").string(m.URL);
      // Unlike the lists, an empty header map leaves its key out altogether.
      if (!m.Headers.empty()) {
        w.key("headers").beginObject();
        for (const auto& [k, val] : m.Headers) w.key(k).string(val);
        w.endObject();
      }
      w.endObject();
    }
    w.endArray();
  }
  w.key("appVersion").string(v.appVersion);
  w.endObject();
  return w.take();
}

// Fields that need more than the session, such as model, centerReady and appVersion, keep their
// defaults here.
View viewOfState(const session::State& s) {
  View v;
  v.origin = s.Origin;
  v.username = s.Username;
  v.theme = s.Theme;
  v.loggedIn = !s.Token.empty();
  v.identityLoggedIn = s.IdentityLoggedIn();
  v.identitySub = s.IdentitySub;
  v.identityName = s.IdentityName;
  v.identityPicture = s.IdentityPicture;
  v.identityEmail = s.IdentityEmail;
  v.identityPhone = s.IdentityPhone;
  v.lastSiteDomain = s.LastSiteDomain;
  v.lastSiteUUID = s.LastSiteUUID;
  v.lang = session::NormalizeLang(s.Lang);
  // True only when a site is known but its token is missing. With no origin at all, both loggedIn
  // and needLogin are false.
  v.needLogin = !s.Origin.empty() && s.Token.empty();
  // Remembered accounts without a token are left out. An account is current only if the session
  // holds a token and both origin and user name match, so after a sign-out none is marked.
  for (const auto& a : s.Accounts) {
    if (a.Token.empty()) continue;
    v.accounts.push_back({a.Origin, a.Username,
                          !s.Token.empty() && a.Origin == s.Origin && a.Username == s.Username});
  }
  v.officialOn = !s.OfficialOff;
  v.extTools = s.ExtTools;
  v.mcpServers = maskedServers(s.MCPServers);
  return v;
}

View App::view() {
  // One snapshot feeds the whole view, so its session fields agree with each other even if the
  // state changes meanwhile.
  session::State st = snapshot();
  View v = viewOfState(st);
  // With the official models off, model stays "" and models stays empty, which the page receives
  // as null.
  if (!st.OfficialOff) {
    // The organisation's Qwen chat models, and the one a turn would use.
    std::vector<ModelBrief> briefs = filterMemberQwenBriefs(memberModelBriefs());
    if (!briefs.empty()) {
      std::vector<std::string> names;
      for (const auto& b : briefs) {
        if (auto [n, ok] = memberModelName(b.id); ok && !n.empty()) names.push_back(n);
      }
      std::string picked(core::text::trim(pickMemberQwenName(names, memberModelName(st.Model).first)));
      // A picked name "m1" becomes the id "member:m1"; if nothing is picked, the first brief's id
      // is used. This must come before the move below, which empties briefs.
      v.model = picked.empty() ? briefs.front().id : "member:" + picked;
      v.models = std::move(briefs);
    }
  }
  // "center.json" and "VERSION" are read on every call, so an edit of
  // either shows on the next repaint; a read error leaves the defaults.
  center::Config cfg = center::Load().valueOr(center::Config{}.Normalize());
  v.centerReady = cfg.Ready();
  v.centerConfigured = cfg.HasCenter();
  v.appVersion = selfupdate::ReadLocal().valueOr("");
  return v;
}

View App::GetState() { return view(); }

core::Result<View> App::SetLang(const std::string& lang) {
  // The change is made on a copy of the state, which the callback hands back to be stored. Any
  // value other than "en", even an empty one, is stored as "zh".
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    st.Lang = lang == "en" ? "en" : "zh";
    return st;
  });
  if (!s.ok()) return std::move(s).error();
  return view();
}

core::Result<View> App::SetTheme(const std::string& theme) {
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    st.Theme = session::NormalizeTheme(theme);
    return st;
  });
  if (!s.ok()) return std::move(s).error();
  return view();
}

}  // namespace tevako::app
