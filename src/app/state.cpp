// The guarded session state: snapshot, update and the protection of session
// files that a run could not load; the site store and CMS client of the
// current login.
#include <filesystem>
#include <string>
#include <utility>

#include "app/app.h"
#include "core/files.h"
#include "core/text.h"

namespace tevako::app {

namespace {

// The App whose change function runs on this thread, if any: a change runs
// under the state lock, so a nested snapshot or update on the same thread
// would otherwise wait for itself.
thread_local const App* tlsChanging = nullptr;

struct ChangingScope {
  explicit ChangingScope(const App* app) : prev(tlsChanging) { tlsChanging = app; }
  ~ChangingScope() { tlsChanging = prev; }
  const App* prev;
};

// "20261218T123456Z" of `t`, for the names of kept copies.
std::string stamp(core::SysTime t) {
  std::string s = core::formatRFC3339UTC(t);  // 2026-12-18T12:34:56Z
  std::string out;
  for (char c : s) {
    if (c != '-' && c != ':') out += c;
  }
  return out;
}

}  // namespace

session::State App::snapshot() const {
  if (tlsChanging == this) return st_;  // this thread holds the lock inside update
  std::lock_guard lock(stateMu_);
  return st_;
}

void App::installState(session::State st) {
  std::lock_guard lock(stateMu_);
  st_ = std::move(st);
}

core::Status App::protectUnreadableFiles() {
  if (!loadFailed_) return {};
  if (badCopies_) return *badCopies_;
  core::Status result;
  std::string suffix = ".bad-" + stamp(seams_.clock->now());
  for (auto pathOf : {&session::Path, &session::ModelsPath}) {
    core::Result<std::string> path = pathOf();
    if (!path.ok()) {
      result = path.error();
      break;
    }
    core::Result<std::string> bytes = core::readFile(*path);
    if (!bytes.ok()) {
      if (bytes.error().is(core::kFileNotFound)) continue;  // nothing there to lose
      result = bytes.error();
      break;
    }
    // The copy holds sealed secrets like the original: owner-only.
    core::Status w = core::writeFileAtomic(*path + suffix, *bytes, core::kModeSecret);
    if (!w.ok()) {
      result = w.error();
      break;
    }
  }
  if (!result.ok()) {
    logStep(st_.Origin, "保存会话", "无法备份读不出的会话文件，本次运行不保存设置: " + result.error().message());
    badCopies_ = core::Status(core::Error(errSavesRefused));
  } else {
    badCopies_ = core::Status();
  }
  return *badCopies_;
}

core::Status App::update(const Change& change) {
  if (tlsChanging == this) return core::Error(errNestedUpdate);
  std::lock_guard lock(stateMu_);
  core::Result<session::State> changed = [&] {
    ChangingScope scope(this);
    return change(st_);
  }();
  if (!changed.ok()) return std::move(changed).error();
  changed->Theme = session::NormalizeTheme(changed->Theme);
  core::Status guard = protectUnreadableFiles();
  if (!guard.ok()) return guard;
  core::Status saved = seams_.saveSession(*changed);
  if (!saved.ok()) {
    logStep(st_.Origin, "保存会话", saved.error().message());
    return saved;
  }
  st_ = std::move(changed).value();
  return {};
}

core::Result<localfs::Store> App::files() { return localfs::openOrigin(snapshot().Origin, true); }

core::Result<cms::Client> App::client() {
  session::State s = snapshot();
  if (s.Token.empty()) {
    adoptSameSiteToken();
    s = snapshot();
  }
  if (s.Origin.empty() || s.Token.empty()) return core::Error(errNotLoggedIn);
  return cms::New(s.Origin, s.Token);
}

bool App::adoptSameSiteToken() {
  session::State s = snapshot();
  if (!core::text::trim(s.Token).empty()) return true;
  std::string origin(core::text::trim(s.Origin));
  if (origin.empty()) return false;
  const session::Account* match = nullptr;
  for (const auto& a : s.Accounts) {
    // The same scheme and port as well as the same host: a token of one
    // site must never travel to another port or to plain http.
    if (!core::text::trim(a.Token).empty() && session::SameSiteOrigin(a.Origin, origin)) {
      match = &a;
      break;
    }
  }
  if (!match) return false;
  session::Account acc = *match;
  core::Status u = update([&](session::State st) -> core::Result<session::State> {
    if (core::text::trim(st.Token).empty()) {  // re-checked: two callers adopt once
      st.Token = acc.Token;
      st.Username = acc.Username;
      st.Perms = acc.Perms;
    }
    return st;
  });
  if (!u.ok()) return false;
  if (core::text::trim(snapshot().Token).empty()) return false;
  emit("auth-back");
  return true;
}

}  // namespace tevako::app
