/*
 * Signs a user in through the system browser and a small loopback web server, and turns the
 * provider's replies into a Token. Login starts discovery on a detached thread, serves the pages
 * and the callback, opens the browser, then waits for the first Outcome before it exchanges the
 * code. The threads and the page handler share one SignIn held by shared_ptr, whose mutex guards
 * what discovery found. Refresh needs no browser and goes from Discover straight to exchange,
 * which checks and builds the Token for both. Profile data is merged field by field, with later
 * sources winning.
 */
#include "identity/client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/json.h"
#include "core/text.h"
#include "httpx/dialer.h"
#include "httpx/loopback.h"
#include "httpx/loopback_page.h"
#include "httpx/result_box.h"
#include "httpx/status_error.h"
#include "httpx/url.h"
#include "identity/pages.h"

namespace tevako::identity {

namespace json = core::json;
using namespace std::chrono_literals;

namespace {

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// Endpoints that carry codes and tokens must not travel in the clear.
bool secure(const std::string& url) {
  auto u = httpx::parseUrl(url);
  // Plain http passes just for a loopback host, where the traffic stays on the machine. A URL that
  // does not parse counts as not secure.
  return u.ok() && (u->scheme == "https" || (u->scheme == "http" && httpx::isLoopbackHost(u->host)));
}

core::Status requireSecure(const std::string& endpoint) {
  if (secure(endpoint)) return {};
  return core::Error(fmt::format("Identity 发现文档中的地址必须是 https: {}", endpoint));
}

// GETs or POSTs one request and reads at most kReplyLimit bytes. Only 200
// is success: any other status fails with `refusal` filled with the trimmed
// reply. A 200 reply over the limit fails instead of being cut.
core::Result<std::string> exchangeOnce(const httpx::Client& http, const core::Context& ctx,
                                       const httpx::Request& req, std::string_view refusal) {
  // The limit is 1 << 20 bytes (1 MiB), so a huge reply cannot fill memory.
  auto resp = http.Do(ctx, req, kReplyLimit);
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) {
    // `refusal` is chosen by the caller at run time, so fmt cannot check it while compiling; it
    // must hold a single {}. The reply is passed as an argument, so braces inside it are not read
    // as format fields.
    return core::Error(fmt::format(fmt::runtime(refusal), core::text::trim(resp->body)));
  }
  // Checked after the status, so an overlong refusal is still reported as a refusal. Here Read is
  // called just for the error it gives an overlong reply, which keeps half a JSON text from
  // reaching the parser.
  if (resp->overLimit) return httpx::Read(std::move(*resp)).error();
  return std::move(resp->body);
}

// Tokens normally carry base64url without padding, so that form is tried first and the padded one
// second: "ab" may come as "YWI" or as "YWI=". Both decoder errors give way to one fixed message.
core::Result<std::string> decodeSegment(std::string_view part) {
  auto raw = core::base64Decode(part, core::Base64::kRawUrl);
  if (raw.ok()) return raw;
  auto padded = core::base64Decode(part, core::Base64::kUrl);
  if (padded.ok()) return padded;
  return core::Error("令牌无法解码");
}

// Compares exactly, with no trimming or case folding. A blank client ID or an absent claim matches
// nothing, so an unset configuration cannot pass the audience check.
bool audContains(const json::Json* aud, std::string_view clientID) {
  if (core::text::trim(clientID).empty() || !aud) return false;
  if (aud->is_string()) return aud->get_ref<const std::string&>() == clientID;
  if (aud->is_array()) {
    // The whole array is checked before any comparison, so one entry that is not a string spoils
    // the claim: ["app", 1] does not match "app".
    for (const auto& e : *aud)
      if (!e.is_string()) return false;
    for (const auto& e : *aud)
      if (e.get_ref<const std::string&>() == clientID) return true;
  }
  return false;
}

// The results a sign-in waits for: a code, or an error.
struct Outcome {
  std::string code;
  // When set, `code` is empty. Login looks at this first and returns it as its own error.
  std::optional<core::Error> err;
};

// What the parts of one sign-in share: its discovery state, written once by
// the discovery task, and the box of two results that no sender waits on.
struct SignIn {
  std::mutex mu;
  bool discovered = false;                  // guarded by mu: discovery finished
  std::optional<core::Error> discoveryErr;  // guarded by mu
  std::string authURL;                      // guarded by mu
  std::string ssoURL;                       // guarded by mu
  Discovery discovery;                      // guarded by mu
  httpx::ResultBox<Outcome> results{2};
  httpx::ResultBox<bool> discoveryDone{1};  // gets one item once discovery finished
};

core::Status waitLoopbackReady(const std::string& address) {
  // The time is checked after a failed dial, so at least one attempt is made, and the last one may
  // run up to its 200 ms past the two seconds. The 20 ms pause keeps a refused connection from
  // turning this into a busy loop.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    core::Context attempt = core::Context::background().withTimeout(200ms);
    auto c = httpx::defaultDialHooks().dial(attempt, "tcp", address);
    if (c.ok()) return {};
    if (std::chrono::steady_clock::now() >= deadline) return c.error();
    std::this_thread::sleep_for(20ms);
  }
}

// Tries the configured port first, or 80 when the URL names none. If that cannot be bound, port 0
// lets the system pick a free one, so the caller must read the real port from the server and not
// from the configuration.
core::Result<std::unique_ptr<httpx::LoopbackServer>> listenLoopback(const httpx::Url& redirect) {
  std::string host = redirect.host;
  // An empty host and "localhost" become the IPv4 literal, so the listening address does not
  // depend on how the machine resolves the name.
  if (host.empty() || core::text::lowerAscii(host) == "localhost") host = "127.0.0.1";
  int port = 80;
  if (!redirect.port.empty()) port = std::atoi(redirect.port.c_str());
  auto first = httpx::LoopbackServer::Listen(host, port);
  if (first.ok()) return first;
  return httpx::LoopbackServer::Listen("127.0.0.1", 0);
}

void sendPage(httpx::LoopbackReply& reply, std::string html) {
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = std::move(html);
}

}  // namespace

httpx::Client Client::http() const {
  if (HTTP) return *HTTP;
  httpx::Settings s;
  s.timeout = 30s;
  s.tlsHandshakeTimeout = 10s;
  return httpx::Client(s);
}

core::Result<Discovery> Client::Discover(const core::Context& ctx, std::string_view rawIssuer) const {
  std::string issuer = trimmed(rawIssuer);
  while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  // An issuer made of nothing but slashes and blanks ends up empty too and is reported as missing.
  if (issuer.empty()) return core::Error("缺少 Identity Issuer");
  // The discovery document decides where codes and refresh tokens go; read
  // in the clear, anyone on the way could name their own token endpoint.
  if (!secure(issuer))
    return core::Error(fmt::format("Identity Issuer 必须是 https 地址（本机地址除外）: {}", httpx::redactedURL(issuer)));
  httpx::Request req;
  req.url = issuer + "/.well-known/openid-configuration";
  TEVAKO_ASSIGN_OR_RETURN(std::string body, exchangeOnce(http(), ctx, req, "Identity 发现失败: {}"));
  TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(body));
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  Discovery d;
  TEVAKO_RETURN_IF_ERROR(r.read("authorization_endpoint", d.AuthorizationEndpoint));
  TEVAKO_RETURN_IF_ERROR(r.read("token_endpoint", d.TokenEndpoint));
  TEVAKO_RETURN_IF_ERROR(r.read("userinfo_endpoint", d.UserInfoEndpoint));
  TEVAKO_RETURN_IF_ERROR(r.read("end_session_endpoint", d.EndSessionEndpoint));
  if (d.AuthorizationEndpoint.empty() || d.TokenEndpoint.empty())
    return core::Error("Identity 发现缺少授权或换票地址");
  // The document may place its endpoints on other hosts than the issuer, so the check made on the
  // issuer says nothing about them and each one used later is checked by itself.
  TEVAKO_RETURN_IF_ERROR(requireSecure(d.AuthorizationEndpoint));
  TEVAKO_RETURN_IF_ERROR(requireSecure(d.TokenEndpoint));
  // Userinfo is optional: a blank endpoint is accepted here, and Login and EnrichProfile then skip
  // that request.
  if (!trimmed(d.UserInfoEndpoint).empty()) TEVAKO_RETURN_IF_ERROR(requireSecure(d.UserInfoEndpoint));
  return d;
}

core::Result<Profile> Client::FetchUserInfo(const core::Context& ctx, std::string_view rawEndpoint,
                                            std::string_view rawAccess) const {
  std::string endpoint = trimmed(rawEndpoint);
  std::string access = trimmed(rawAccess);
  if (endpoint.empty() || access.empty()) return core::Error("缺少 UserInfo 地址或令牌");
  httpx::Request req;
  req.url = endpoint;
  req.headers = {{"Authorization", "Bearer " + access}};
  TEVAKO_ASSIGN_OR_RETURN(std::string body, exchangeOnce(http(), ctx, req, "UserInfo 失败: {}"));
  // parseUserInfo has no failure result, so a 200 reply that is not JSON gives an empty Profile
  // and no error. Merging such a profile changes nothing.
  return parseUserInfo(body);
}

// Shared end of Login and Refresh: posts the form, reads the reply, then accepts it only if a
// token in it names a subject and this client as audience. The grants differ in `fields` alone.
core::Result<Token> Client::exchange(const core::Context& ctx, const std::string& tokenEndpoint,
                                     const httpx::Query& fields, const center::Config& cfg) const {
  httpx::Request req;
  req.method = "POST";
  req.url = tokenEndpoint;
  req.body = httpx::encodeQuery(fields);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  TEVAKO_ASSIGN_OR_RETURN(std::string body, exchangeOnce(http(), ctx, req, "换票失败: {}"));
  TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(body));
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  Token t;
  // Stays 0 when the reply gives no lifetime, which selects the 3600 s default below.
  int64_t expiresIn = 0;
  std::string tokenType;
  TEVAKO_RETURN_IF_ERROR(r.read("access_token", t.AccessToken));
  TEVAKO_RETURN_IF_ERROR(r.read("refresh_token", t.RefreshToken));
  TEVAKO_RETURN_IF_ERROR(r.read("expires_in", expiresIn));
  TEVAKO_RETURN_IF_ERROR(r.read("id_token", t.IDToken));
  TEVAKO_RETURN_IF_ERROR(r.read("token_type", tokenType));
  if (t.AccessToken.empty()) return core::Error("换票结果缺少 access_token");

  // The access token may be opaque, so the ID token is inspected when the first cannot be read or
  // has no sub. An access token that reads well but names another audience does not fall back: it
  // fails at the audMatches test.
  auto inspected = inspectJWT(t.AccessToken, cfg.ClientID);
  if (!inspected.ok() && !t.IDToken.empty()) inspected = inspectJWT(t.IDToken, cfg.ClientID);
  if (!inspected.ok()) return inspected.error();
  if (!inspected->audMatches) return core::Error("令牌 aud 不含本客户端，请检查 Client ID / Quib.ClientID");

  // A provider may name any 64-bit lifetime; past a century it is capped, so
  // that adding it to now cannot overflow into a time long gone.
  constexpr int64_t kLongestLifetime = int64_t{100} * 365 * 24 * 3600;
  auto now = core::systemClock().now();
  // With expires_in 600 the expiry is now + 600 s; with 0 or -5 it is now + 3600 s. The cap works
  // out at 3,153,600,000 s.
  t.Expiry = now + std::chrono::seconds(expiresIn >= 1 ? std::min(expiresIn, kLongestLifetime) : 3600);
  t.Sub = inspected->sub;
  t.Profile.Sub = inspected->sub;
  // Order matters, since a later merge overwrites: the ID token fills the profile first and the
  // access token's claims win where both have a value. An opaque access token gives an empty
  // profile and leaves the ID token's values standing.
  if (!t.IDToken.empty()) mergeProfile(t.Profile, claimsProfile(t.IDToken));
  mergeProfile(t.Profile, claimsProfile(t.AccessToken));
  return t;
}

core::Result<Token> Client::Refresh(const core::Context& ctx, std::string_view refreshToken,
                                    const center::Config& rawCfg) const {
  center::Config cfg = rawCfg.Normalize();
  std::string rt = trimmed(refreshToken);
  if (rt.empty()) return core::Error("没有刷新令牌");
  // The client keeps no discovery result between calls, so each refresh fetches the document again
  // and sends the token to the endpoint named there now.
  TEVAKO_ASSIGN_OR_RETURN(Discovery d, Discover(ctx, cfg.Issuer));
  httpx::Query fields;
  fields["grant_type"] = {"refresh_token"};
  fields["refresh_token"] = {rt};
  fields["client_id"] = {cfg.ClientID};
  return exchange(ctx, d.TokenEndpoint, fields, cfg);
}

void Client::EnrichProfile(const core::Context& ctx, Token* tok, const center::Config& cfg) const {
  // A null token or one without an access token is left untouched, and no request is sent.
  if (!tok || tok->AccessToken.empty()) return;
  auto d = Discover(ctx, cfg.Issuer);
  if (!d.ok() || trimmed(d->UserInfoEndpoint).empty()) return;
  auto info = FetchUserInfo(ctx, d->UserInfoEndpoint, tok->AccessToken);
  if (!info.ok()) return;
  // Reached only when both requests succeeded, so a failure leaves the profile exactly as the
  // token's claims gave it.
  mergeProfile(tok->Profile, *info);
  if (tok->Profile.Sub.empty()) tok->Profile.Sub = tok->Sub;
  if (tok->Sub.empty()) tok->Sub = tok->Profile.Sub;
}

core::Result<Token> Client::Login(const core::Context& ctx, const center::Config& rawCfg,
                                  const LoginOpt& opt) const {
  center::Config cfg = rawCfg.Normalize();
  if (!cfg.Ready()) return core::Error("请先填写中心地址、Issuer 和 Client ID");
  if (!Open) return core::Error("没有打开浏览器的方式");
  TEVAKO_ASSIGN_OR_RETURN(Pkce codes, pkce());
  // 24 random bytes give 32 characters. The callback must bring this value back, which ties the
  // returned code to this sign-in and not to another request that reaches the port.
  TEVAKO_ASSIGN_OR_RETURN(std::string state, randomURLToken(24));

  auto redirect = httpx::parseUrl(cfg.RedirectURI);
  // Only these two spellings pass; other loopback forms such as ::1 are refused, in line with the
  // server's fallback to 127.0.0.1.
  if (!redirect.ok() || (redirect->host != "127.0.0.1" && redirect->host != "localhost"))
    return core::Error("回调地址须是本机 127.0.0.1");
  std::string callbackPath = redirect->path().empty() ? "/callback" : redirect->path();
  // The page routes own these paths; a callback there could never be told
  // apart from the browser asking for a page.
  if (callbackPath == "/" || callbackPath == "/continue" || callbackPath == "/switch")
    return core::Error(fmt::format("回调路径不能是 {}（它是登录页自己的地址），请改用如 /callback", callbackPath));

  auto listened = listenLoopback(*redirect);
  if (!listened.ok()) return core::Error(fmt::format("本机回调端口打不开: {}", listened.error().message()));
  std::unique_ptr<httpx::LoopbackServer> server = std::move(*listened);

  std::string effectiveRedirect = cfg.RedirectURI;
  if (std::to_string(server->port()) != redirect->port) {
    effectiveRedirect = fmt::format("{}://127.0.0.1:{}{}", redirect->scheme.empty() ? "http" : redirect->scheme,
                                    server->port(), callbackPath);
  }

  auto signIn = std::make_shared<SignIn>();

  // Discovery runs beside the server; the pages ask its state without
  // waiting, and a failure ends the sign-in through the result queue.
  {
    // The thread is detached and may outlive both Login and this Client, so it works on copies and
    // on a shared_ptr to the state, with no reference to a local.
    Client self = *this;
    core::Context dctx = ctx.withTimeout(kDiscoveryTimeout);
    std::thread([self, dctx, signIn, cfg, codes, state, effectiveRedirect] {
      auto d = self.Discover(dctx, cfg.Issuer);
      std::optional<core::Error> err;
      std::string authURL, ssoURL;
      if (!d.ok()) {
        err = core::Error(fmt::format("连接登录服务失败: {}", d.error().message()));
      } else {
        auto u = httpx::parseUrl(d->AuthorizationEndpoint);
        if (!u.ok()) {
          err = u.error();
        } else {
          // Starts from the query the endpoint already has, so the provider's own parameters
          // survive; those with the names set below are replaced.
          httpx::Query q = httpx::parseQuery(u->rawQuery);
          q["response_type"] = {"code"};
          q["client_id"] = {cfg.ClientID};
          q["redirect_uri"] = {effectiveRedirect};
          q["scope"] = {cfg.Scopes};
          q["state"] = {state};
          q["code_challenge"] = {codes.challenge};
          q["code_challenge_method"] = {"S256"};
          // Asks the provider to have the user authenticate again even if the browser still holds
          // a session there.
          q["prompt"] = {"login"};
          u->rawQuery = httpx::encodeQuery(q);
          u->hasQuery = true;
          authURL = u->toString();
          // May be empty when no such URL can be built; /switch then uses authURL instead.
          ssoURL = buildSSOLoginURL(cfg.Issuer, authURL);
        }
      }
      {
        // Everything is stored under one lock, with `discovered` set in the same step, so a page
        // request sees either no result or the complete one. `discovery` can be filled while
        // discoveryErr is set, when the authorisation URL did not parse, so readers must look at
        // the error first.
        std::lock_guard lk(signIn->mu);
        signIn->discoveryErr = err;
        if (d.ok()) signIn->discovery = *d;
        signIn->authURL = authURL;
        signIn->ssoURL = ssoURL;
        signIn->discovered = true;
      }
      // Sent after the state is stored: once Login receives this item, the discovery fields are
      // final.
      signIn->discoveryDone.send(true);
      if (err) signIn->results.send({"", err});
    }).detach();
  }

  server->Serve([signIn, opt, state, callbackPath](const httpx::LoopbackRequest& req, httpx::LoopbackReply& reply) {
    // Handles the browser's return as well as the pages. The callback is tested first, and its
    // outcome travels to Login through the results box.
    if (req.path == callbackPath) {
      std::string error = httpx::firstValue(req.query, "error");
      Outcome o;
      if (!error.empty()) {
        std::string desc = httpx::firstValue(req.query, "error_description");
        sendPage(reply, httpx::RenderLoopbackResultHTML(false, "登录未完成", "登录失败，可关闭此页回到应用。"));
        o.err = core::Error(desc.empty() ? error : desc);
      } else if (httpx::firstValue(req.query, "state") != state) {
        sendPage(reply, httpx::RenderLoopbackResultHTML(false, "登录状态不匹配", "登录状态不匹配，可关闭此页回到应用重试。"));
        o.err = core::Error("登录状态不匹配");
      } else if (std::string code = httpx::firstValue(req.query, "code"); code.empty()) {
        sendPage(reply, httpx::RenderLoopbackResultHTML(false, "缺少授权码", "没有收到授权码，可关闭此页回到应用重试。"));
        o.err = core::Error("没有授权码");
      } else {
        sendPage(reply, httpx::RenderLoopbackResultHTML(true, "登录成功", "登录成功，可关闭此页回到应用。"));
        o.code = code;
      }
      // The browser has its page before the sign-in moves on.
      reply.afterWrite = [signIn, o] { signIn->results.send(o); };
      return;
    }
    bool pending, failed;
    std::string authURL, ssoURL;
    {
      // Copies the shared state and lets go of the lock, so pages are built without holding up the
      // discovery thread.
      std::lock_guard lk(signIn->mu);
      pending = !signIn->discovered;
      failed = signIn->discovered && signIn->discoveryErr.has_value();
      authURL = signIn->authURL;
      ssoURL = signIn->ssoURL;
    }
    bool ready = !pending && !failed;
    if (req.path == "/") {
      if (pending) return serveWaitingPage(reply);
      if (failed)
        return sendPage(reply, httpx::RenderLoopbackResultHTML(false, "登录服务连不上", "登录服务连不上，可关闭此页回到应用。"));
      return sendPage(reply, renderChooserHTML(opt));
    }
    if (req.path == "/continue" || req.path == "/switch") {
      // Without a finished discovery there is no URL to redirect to. The waiting page reloads the
      // same path a second later, so the user's click is carried out once discovery is ready.
      if (!ready) return serveWaitingPage(reply);
      std::string to = req.path == "/switch" && !ssoURL.empty() ? ssoURL : authURL;
      reply.status = 302;
      reply.headers = {{"Location", to}};
      return;
    }
    // Other requests, such as the browser's own one for /favicon.ico, end here and do not affect
    // the sign-in.
    reply.status = 404;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    reply.body = "404 page not found\n";
  });
  // The server closes on every way out of Login, and at once when the
  // caller's context ends (the watcher below; a second close does nothing).
  auto watcher = ctx.onDone([raw = server.get()] { raw->Stop(); });

  // A sign-in given up before the browser opens ends as a cancel: the
  // watcher has already closed the server, so the readiness check could
  // only fail, and no browser should open for it.
  const core::Error cancelled("登录已取消，请重试");
  if (ctx.done()) return cancelled;
  auto ready = waitLoopbackReady(server->address());
  // Asked again because `ctx` may end during the wait above. The closed server would then make the
  // dial fail, and a cancel would be reported as a page that did not come up.
  if (ctx.done()) return cancelled;
  if (!ready.ok()) return core::Error(fmt::format("本机登录页没有起来: {}", ready.error().message()));

  {
    OpenURL open = Open;
    std::string url = "http://" + server->address() + "/";
    // The opener may block, so it runs on its own thread and Login can start waiting at once.
    // Success sends nothing, since the result comes from the callback; a failure goes into the
    // same box and ends the wait early.
    std::thread([open, url, signIn] {
      auto st = open(core::Context::background(), url);
      if (!st.ok()) signIn->results.send({"", core::Error(fmt::format("打不开系统浏览器: {}", st.error().message()))});
    }).detach();
  }

  Outcome first;
  // The first item decides the sign-in, whether it comes from the callback, from discovery or from
  // the browser opener. Later items stay in the box unread.
  switch (signIn->results.receive(ctx, std::chrono::steady_clock::now() + LoginWait, first)) {
    case httpx::ResultBox<Outcome>::Wait::kEnded:
      return cancelled;
    case httpx::ResultBox<Outcome>::Wait::kTimedOut:
      return core::Error("登录超时，请重试");
    case httpx::ResultBox<Outcome>::Wait::kReceived:
      break;
  }
  if (first.err) return *first.err;

  bool done = false;
  // The exchange needs the token endpoint, so discovery must have finished. No deadline is set
  // here because the discovery request has its own limit of 20 s, and the end of `ctx` still
  // breaks the wait.
  if (signIn->discoveryDone.receive(ctx, std::chrono::steady_clock::time_point::max(), done) !=
      httpx::ResultBox<bool>::Wait::kReceived)
    return cancelled;
  Discovery d;
  {
    std::lock_guard lk(signIn->mu);
    if (signIn->discoveryErr) return *signIn->discoveryErr;
    d = signIn->discovery;
  }

  httpx::Query fields;
  fields["grant_type"] = {"authorization_code"};
  fields["code"] = {first.code};
  fields["redirect_uri"] = {effectiveRedirect};
  fields["client_id"] = {cfg.ClientID};
  // The provider hashes this and compares it with the challenge sent earlier, so a code picked up
  // on the way is useless without the verifier.
  fields["code_verifier"] = {codes.verifier};
  TEVAKO_ASSIGN_OR_RETURN(Token tok, exchange(ctx, d.TokenEndpoint, fields, cfg));
  if (!trimmed(d.UserInfoEndpoint).empty()) {
    // The token is already valid here, so userinfo gets just 3 s and its failure is ignored.
    // Merged last, its non-empty values win over the claims.
    auto info = FetchUserInfo(ctx.withTimeout(kUserInfoTimeout), d.UserInfoEndpoint, tok.AccessToken);
    if (info.ok()) mergeProfile(tok.Profile, *info);
  }
  return tok;
}

core::Result<std::string> randomURLToken(size_t n) {
  TEVAKO_ASSIGN_OR_RETURN(std::string bytes, core::randomBytes(n));
  return core::base64Encode(bytes, core::Base64::kRawUrl);
}

std::string challengeOf(std::string_view verifier) {
  // Hashes the verifier's 43-character text, not the 32 bytes behind it, as S256 defines; the
  // provider sees only the text.
  return core::base64Encode(core::sha256(verifier), core::Base64::kRawUrl);
}

core::Result<Pkce> pkce() {
  TEVAKO_ASSIGN_OR_RETURN(std::string verifier, randomURLToken(32));
  return Pkce{verifier, challengeOf(verifier)};
}

// Takes the part between the first and second dot: "h.p.s" gives "p". Without a second dot the
// rest is taken whole, so "h.p" gives "p" as well. The signature part is not looked at.
core::Result<Inspected> inspectJWT(std::string_view token, std::string_view clientID) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return core::Error("令牌格式不对");
  std::string_view rest = token.substr(dot + 1);
  std::string_view payload = rest.substr(0, rest.find('.'));
  TEVAKO_ASSIGN_OR_RETURN(std::string claims, decodeSegment(payload));
  TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(claims));
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  Inspected out;
  TEVAKO_RETURN_IF_ERROR(r.read("sub", out.sub));
  if (out.sub.empty()) return core::Error("令牌缺少 sub");
  // A wrong audience is no error here; the caller gets the flag and exchange turns it into its own
  // message.
  out.audMatches = audContains(r.find("aud"), clientID);
  return out;
}

// Cuts the token as inspectJWT does but answers every failure with an empty profile, so it can be
// merged without a check.
Profile claimsProfile(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view rest = token.substr(dot + 1);
  auto claims = decodeSegment(rest.substr(0, rest.find('.')));
  if (!claims.ok()) return {};
  return parseUserInfo(*claims);
}

Profile parseUserInfo(std::string_view text) {
  Profile p;
  auto j = json::parse(text);
  if (!j.ok() || !j->is_object()) return p;
  auto r = json::ObjectReader::of(*j);
  if (!r.ok()) return p;
  // A field that cannot be read as a string gives "" for itself alone, and the other fields are
  // still taken.
  auto get = [&](const char* key) {
    std::string v;
    if (!r->read(key, v).ok()) return std::string();
    return trimmed(v);
  };
  // Values are trimmed before the test, so a blank one counts as missing: a name of two spaces
  // with nickname "Bo" gives "Bo".
  auto firstOf = [&](std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
      std::string v = get(k);
      if (!v.empty()) return v;
    }
    return std::string();
  };
  p.Sub = get("sub");
  p.Name = firstOf({"name", "preferred_username", "nickname"});
  p.Picture = get("picture");
  p.Email = get("email");
  p.Phone = firstOf({"phone_number", "phone"});
  return p;
}

}  // namespace tevako::identity
