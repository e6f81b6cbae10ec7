/*
 * Trades a one-time access code for a site session with a single POST, and turns each way this can
 * fail into an error the caller can show. ExchangeQuibSession does the work in a fixed order: the
 * trimmed inputs, the transport, the status, the body, its JSON and last the token, so a session
 * that comes back has a token that is not blank. The fallback entry pairs that session with the
 * trimmed URL, and OriginFromSessionURL cuts such a URL down to its origin. Nothing is kept
 * between calls.
 */
#include "cms/session_exchange.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_fields.h"
#include "core/text.h"
#include "httpx/status_error.h"
#include "httpx/url.h"

namespace tevako::cms {

namespace json = core::json;

namespace {

// The refusal text: "error", else "msg" of a JSON object reply (both
// trimmed), else the trimmed reply, else the status line.
std::string refusalText(const httpx::Response& resp) {
  // A parse failure is not reported: an HTML or plain-text reply falls through to the raw text
  // below.
  auto j = json::parse(resp.body);
  if (j.ok() && j->is_object()) {
    auto r = json::ObjectReader::of(*j);
    std::string error, msg;
    // Both reads must succeed, so {"error":"x","msg":5} yields the whole JSON text and not "x".
    if (r.ok() && r->read("error", error).ok() && r->read("msg", msg).ok()) {
      std::string e(core::text::trim(error));
      if (!e.empty()) return e;
      std::string m(core::text::trim(msg));
      if (!m.empty()) return m;
    }
  }
  std::string body(core::text::trim(resp.body));
  if (!body.empty()) return body;
  return resp.statusLine;
}

// The session the management service's entry hands out.
constexpr json::Field<QuibSession> kSessionFields[] = {
    {"token", &QuibSession::Token},
    {"expires_at", &QuibSession::ExpiresAt},
    {"site_role", &QuibSession::SiteRole},
    {"sub", &QuibSession::Sub},
    {"site_uuid", &QuibSession::SiteUUID},
    {"display_name", &QuibSession::DisplayName},
};

}  // namespace

core::Result<QuibSession> ExchangeQuibSession(const core::Context& ctx, std::string_view sessionURL,
                                              std::string_view accessCode, const httpx::Client& http) {
  std::string url(core::text::trim(sessionURL));
  std::string code(core::text::trim(accessCode));
  if (url.empty()) return core::Error("缺少会话入口");
  if (code.empty()) return core::Error("缺少访问码");
  json::OrderedJson body;
  body["code"] = code;
  httpx::Request req;
  req.method = "POST";
  req.url = url;
  req.body = json::write(body);
  req.headers.emplace_back("Content-Type", "application/json");
  auto resp = http.withTimeout(kSessionTimeout).Do(ctx, req, kSessionReplyLimit);
  if (!resp.ok()) return resp.error();
  // Judged before Read, so an error from Read can only concern a 2xx reply.
  if (resp->status < 200 || resp->status > 299) {
    return httpx::statusError({resp->status, refusalText(*resp)});
  }
  auto raw = httpx::Read(std::move(*resp));
  if (!raw.ok()) return raw.error();
  // The lambda joins parse errors and field errors in one result, so both get the same prefix
  // below.
  auto decoded = [&]() -> core::Result<QuibSession> {
    TEVAKO_ASSIGN_OR_RETURN(auto j, json::parse(*raw));
    return json::readRecord<QuibSession>(j, kSessionFields);
  }();
  if (!decoded.ok()) return core::Error(fmt::format("会话响应无法解析: {}", decoded.error().message()));
  // Trimmed for the test only; the token is returned as the server wrote it.
  if (core::text::trim(decoded->Token).empty()) return core::Error("会话未返回 token");
  return *decoded;
}

core::Result<ExchangeResult> ExchangeQuibSessionFallback(const core::Context& ctx,
                                                         std::string_view sessionURL,
                                                         std::string_view accessCode,
                                                         const httpx::Client& http) {
  // Trimmed here as well, so the URL handed back is the one that was posted to.
  std::string url(core::text::trim(sessionURL));
  auto s = ExchangeQuibSession(ctx, url, accessCode, http);
  if (!s.ok()) return s.error();
  return ExchangeResult{url, std::move(*s)};
}

std::string OriginFromSessionURL(std::string_view text) {
  auto u = httpx::parseUrl(core::text::trim(text));
  // A text without a scheme, or with one such as ftp, ends here too.
  if (!u.ok() || u->host.empty() || (u->scheme != "http" && u->scheme != "https")) return "";
  return u->origin();
}

}  // namespace tevako::cms
