// Recognising a site, its login form, password and site SSO sign-in, and
// the check of who is signed in.
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "cms/client.h"
#include "core/encoding.h"
#include "core/text.h"
#include "httpx/client.h"
#include "httpx/loopback.h"
#include "httpx/loopback_page.h"
#include "httpx/result_box.h"
#include "httpx/status_error.h"
#include "httpx/url.h"

namespace tevako::cms {

namespace json = core::json;

namespace {

// 2 << 20 is 2097152 bytes (2 MiB), the read limit FetchLogo passes to Do.
constexpr size_t kLogoLimit = 2 << 20;
// CurrentUser puts this text in its 403 and LoginRejected compares a 403's body with it, so both
// must keep using the same constant.
constexpr const char* kCustomerOnly = "客户账号不能进入";

// An empty reply becomes JSON null instead of a parse error, which leaves it to each caller's
// reader to decide what a missing document means.
core::Result<json::Json> parseReply(const std::string& raw) {
  if (raw.empty()) return json::Json();
  return json::parse(raw);
}

// The outcome of one site SSO sign-in: a token or an error.
struct SSOResult {
  // Set only on success, and then not empty.
  std::string token;
  // When set, the token is empty; SiteSSOLogin looks at this first.
  std::optional<core::Error> err;
};

// Sorts the callback's query into one SSOResult and picks the page the browser shows. The result
// is handed over only after that page has been written.
void ssoCallback(const std::shared_ptr<httpx::ResultBox<SSOResult>>& slot, const httpx::LoopbackRequest& req,
                 httpx::LoopbackReply& reply) {
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  std::string outcome(core::text::trim(httpx::firstValue(req.query, "outcome")));
  std::string reason = httpx::firstValue(req.query, "reason");
  SSOResult r;
  // A reason without outcome "success" counts as a failure: reason=denied alone gives the error
  // "denied", while outcome=success&reason=x&token=T still signs in. A failure with a blank reason
  // gets the general text.
  if (outcome == "failure" || (!reason.empty() && outcome != "success")) {
    // The page has fixed wording; the reason from the query goes only into the error, so no query
    // text lands in the HTML.
    reply.body = httpx::RenderLoopbackResultHTML(false, "站点登录未完成", "站点登录失败，可关闭此页回到应用。");
    std::string why(core::text::trim(reason));
    r.err = core::Error(why.empty() ? "登录失败" : why);
  } else if (std::string token(core::text::trim(httpx::firstValue(req.query, "token")));
             outcome == "success" && !httpx::validHeaderValue(token)) {
    // The token goes into every later request's header: a line break in it
    // would add headers of the sender's choosing.
    reply.body = httpx::RenderLoopbackResultHTML(false, "站点登录未完成", "站点登录失败，可关闭此页回到应用。");
    r.err = core::Error("登录凭证无效：含有控制字符");
  } else if (outcome == "success" && !token.empty()) {
    reply.body = httpx::RenderLoopbackResultHTML(true, "站点登录成功", "登录成功，可关闭此页回到应用。");
    r.token = token;
  } else {
    // A token alone is not enough: with neither outcome nor reason given, the callback ends here
    // even if it carried one.
    reply.body = httpx::RenderLoopbackResultHTML(false, "未获取到登录凭证", "没有拿到登录凭证，可关闭此页回到应用重试。");
    r.err = core::Error("没有拿到登录凭证");
  }
  // Sending earlier could wake SiteSSOLogin, whose return destroys the server while the page is
  // still being written. Both captures are copies, since r is gone by the time this runs.
  reply.afterWrite = [slot, r] { slot->send(r); };
}

}  // namespace

// True for a 401, or for a 403 whose body is exactly the customer refusal. Any other 403, and an
// error that carries no HTTP status, gives false, so a caller can tell a refused sign-in from a
// request that failed for another reason.
bool LoginRejected(const core::Error& err) {
  const httpx::StatusError* se = httpx::ownStatusError(err);
  if (!se) return false;
  return se->Status == 401 || (se->Status == 403 && se->Body == kCustomerOnly);
}

// Tells a site of the expected kind by two keys of its portal reply, "site_name" and
// "shell_colors". Types are checked before presence, so {"site_name":5} is a type error although
// the other key is missing. An empty name or an empty object still passes.
core::Status Client::Probe(const core::Context& ctx) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string raw, DoJSON(ctx, "GET", "/site/portal"));
  TEVAKO_ASSIGN_OR_RETURN(auto j, parseReply(raw));
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  const json::Json* name = r.find("site_name");
  const json::Json* colors = r.find("shell_colors");
  if (name && !name->is_null() && !name->is_string())
    return core::Error(json::kErrWrongType, "JSON 值的类型不符：字段 \"site_name\" 应为字符串");
  if (colors && !colors->is_null() && !colors->is_object())
    return core::Error(json::kErrWrongType, "JSON 值的类型不符：字段 \"shell_colors\" 应为对象");
  // Status 0 is no HTTP status, so LoginRejected answers false for this error.
  if (!name || name->is_null() || !colors || colors->is_null()) return httpx::statusError({0, "不是生成式官网"});
  return {};
}

// Returns the logo as a data URL. An empty string means the site has none, and covers both a 404
// and an empty body, so callers need not treat either as a failure.
core::Result<std::string> Client::FetchLogo(const core::Context& ctx) const {
  httpx::Request req;
  req.url = Origin + "/api/site/logo";
  auto resp = HTTP.Do(ctx, req, kLogoLimit);
  if (!resp.ok()) return resp.error();
  if (resp->status == 404) return std::string();
  // Copied out first, because the response is moved into Read on the next line.
  std::string type = resp->header("Content-Type");
  TEVAKO_ASSIGN_OR_RETURN(std::string body, httpx::Read(std::move(*resp)));
  if (body.empty()) return std::string();
  // A data URL without a media type is read as text/plain, so an image type must be filled in.
  if (type.empty()) type = "image/png";
  return "data:" + type + ";base64," + core::base64Encode(body, core::Base64::kStd);
}

core::Result<Slide> Client::FetchCaptcha(const core::Context& ctx) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string raw, DoJSON(ctx, "GET", "/auth/captcha"));
  TEVAKO_ASSIGN_OR_RETURN(auto j, parseReply(raw));
  TEVAKO_ASSIGN_OR_RETURN(Slide s, slideFromJson(j));
  // Without the ID the answer could not name its captcha, and without the master image there is
  // nothing to show.
  if (s.ID.empty() || s.MasterImage.empty()) return core::Error("没有拿到验证码");
  return s;
}

// Sends the password exactly as typed, while the account is trimmed. The token that comes back is
// not empty.
core::Result<std::string> Client::PasswordLogin(const core::Context& ctx, std::string_view rawAccount,
                                                std::string_view password, const CaptchaPoint& point) const {
  std::string account(core::text::trim(rawAccount));
  json::OrderedJson body;
  body["password"] = std::string(password);
  body["captcha"] = toJson(point);
  // The "@" alone decides the key: "Ops@Site" goes out as email "ops@site", anything without it as
  // phone, unchanged.
  if (account.find('@') != std::string::npos) {
    body["email"] = core::text::lower(account);
  } else {
    body["phone"] = account;
  }
  TEVAKO_ASSIGN_OR_RETURN(std::string raw, DoJSON(ctx, "POST", "/auth/login", body));
  TEVAKO_ASSIGN_OR_RETURN(auto j, parseReply(raw));
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  std::string token;
  TEVAKO_RETURN_IF_ERROR(r.read("token", token));
  if (token.empty()) return core::Error("登录没有返回凭证");
  return token;
}

// Collects the permissions of all roles and requires at least one role that is not "customer".
// Roles customer with p1 and editor with p1 and p2 give p1 and p2; customer alone gives the 403
// below, as does a user without roles.
core::Result<Me> Client::CurrentUser(const core::Context& ctx) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string raw, DoJSON(ctx, "GET", "/auth/me"));
  TEVAKO_ASSIGN_OR_RETURN(auto j, parseReply(raw));
  TEVAKO_ASSIGN_OR_RETURN(auto r, json::ObjectReader::of(j));
  Me me;
  TEVAKO_RETURN_IF_ERROR(r.read("name", me.Name));
  bool staff = false;
  // A set, because two roles may grant the same code.
  std::set<std::string> perms;
  // "edges" → "roles" → each {"code", "edges" → "permissions" → each {"code"}}.
  auto listUnder = [](const json::Json* node, const char* edge) -> core::Result<const json::Json*> {
    // A null pointer means the list is absent, which is no error; a value of the wrong type is
    // one.
    if (!node || node->is_null()) return static_cast<const json::Json*>(nullptr);
    TEVAKO_ASSIGN_OR_RETURN(auto nr, json::ObjectReader::of(*node));
    const json::Json* edges = nr.find("edges");
    if (!edges || edges->is_null()) return static_cast<const json::Json*>(nullptr);
    TEVAKO_ASSIGN_OR_RETURN(auto er, json::ObjectReader::of(*edges));
    const json::Json* list = er.find(edge);
    if (!list || list->is_null()) return static_cast<const json::Json*>(nullptr);
    if (!list->is_array())
      return core::Error(json::kErrWrongType, fmt::format("JSON 值的类型不符：字段 \"{}\" 应为数组", edge));
    return list;
  };
  // The pointer leads into j, which has to outlive both loops.
  TEVAKO_ASSIGN_OR_RETURN(const json::Json* roles, listUnder(&j, "roles"));
  if (roles) {
    for (const auto& role : *roles) {
      TEVAKO_ASSIGN_OR_RETURN(auto rr, json::ObjectReader::of(role));
      std::string code;
      TEVAKO_RETURN_IF_ERROR(rr.read("code", code));
      // A role with an empty code does not count as staff, though its permissions are still
      // gathered.
      if (!code.empty() && code != "customer") staff = true;
      TEVAKO_ASSIGN_OR_RETURN(const json::Json* list, listUnder(&role, "permissions"));
      if (!list) continue;
      for (const auto& perm : *list) {
        TEVAKO_ASSIGN_OR_RETURN(auto pr, json::ObjectReader::of(perm));
        std::string pc;
        TEVAKO_RETURN_IF_ERROR(pr.read("code", pc));
        if (!pc.empty()) perms.insert(pc);
      }
    }
  }
  // Built like a refusal from the server, so LoginRejected is true for it. It comes after the
  // whole walk, so a malformed role is reported as a type error first.
  if (!staff) return httpx::statusError({403, kCustomerOnly});
  me.Perms.assign(perms.begin(), perms.end());
  return me;
}

core::Result<SSOStatus> Client::FetchSSOStatus(const core::Context& ctx) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string raw, DoJSON(ctx, "GET", "/sso/status"));
  TEVAKO_ASSIGN_OR_RETURN(auto j, parseReply(raw));
  return ssoStatusFromJson(j);
}

// Signs in through the system browser: listens on a loopback port, opens the site's authorize page
// with that callback, then blocks until the first callback, the end of ctx or the time limit.
core::Result<std::string> Client::SiteSSOLogin(const core::Context& ctx, const OpenURL& open,
                                               std::chrono::milliseconds wait) const {
  if (core::text::trim(Origin).empty()) return core::Error("请先填写站点域名");
  if (!open) return core::Error("没有打开浏览器的方式");
  // Port 0 lets the system pick a free port, so the callback URL can only be built after this
  // succeeds.
  auto listened = httpx::LoopbackServer::Listen("127.0.0.1", 0);
  if (!listened.ok()) return core::Error(fmt::format("本机回调端口打不开: {}", listened.error().message()));
  // Must be declared before the watcher, which uses a bare pointer to it: locals are destroyed in
  // reverse order, so the watcher goes first.
  std::unique_ptr<httpx::LoopbackServer> server = std::move(*listened);
  if (server->port() <= 0 || server->port() > 65535) return core::Error("本机回调端口无效");
  std::string callback = fmt::format("http://127.0.0.1:{}/site-sso", server->port());

  // One result counts: the first callback's.
  auto slot = std::make_shared<httpx::ResultBox<SSOResult>>(1);
  server->Serve([slot](const httpx::LoopbackRequest& req, httpx::LoopbackReply& reply) {
    // Other paths, such as a browser's own request for /favicon.ico, get a 404 and must not fill
    // the slot.
    if (req.path == "/site-sso") return ssoCallback(slot, req, reply);
    reply.status = 404;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    reply.body = "404 page not found\n";
  });
  // Closes the server at once when the caller gives up; Login's own return
  // closes it too (the server's destructor).
  auto watcher = ctx.onDone([raw = server.get()] { raw->Stop(); });

  auto authorize = httpx::parseUrl(Origin + "/api/sso/authorize");
  if (!authorize.ok()) return authorize.error();
  // The callback is a URL inside a query value, so its ":" and "/" are escaped.
  authorize->rawQuery = "intent=login&return_path=" + httpx::queryEscape(callback);
  authorize->hasQuery = true;
  // No browser for a sign-in the caller has already given up.
  if (ctx.done()) return core::Error("登录已取消，请重试");
  if (auto st = open(ctx, authorize->toString()); !st.ok())
    return core::Error(fmt::format("打不开系统浏览器: {}", st.error().message()));

  SSOResult r;
  // The wait is counted from here, after the browser was opened, and on the steady clock, so a
  // change of the system time does not alter it.
  switch (slot->receive(ctx, std::chrono::steady_clock::now() + wait, r)) {
    case httpx::ResultBox<SSOResult>::Wait::kEnded:
      return core::Error("登录已取消，请重试");
    case httpx::ResultBox<SSOResult>::Wait::kTimedOut:
      return core::Error("登录超时，请重试");
    case httpx::ResultBox<SSOResult>::Wait::kReceived:
      break;
  }
  if (r.err) return *r.err;
  return r.token;
}

}  // namespace tevako::cms
