/*
 * Builds the HTTP requests of a CMS client and returns the reply's bytes, and also tidies typed
 * origins and words geo locations. Both JSON methods go through sendJSON and upload has its own
 * request, each sent once. Fetch makes an API path absolute and hands it to readBody, which alone
 * tries again. On all these routes httpx::Read has the last word on a response. The methods change
 * no member.
 */
#include "cms/client.h"

#include <fmt/format.h>

#include "core/path.h"
#include "core/text.h"
#include "httpx/status_error.h"
#include "httpx/url.h"

namespace tevako::cms {

namespace {

httpx::Headers bearer(const std::string& token) {
  // No token means no header at all, rather than a "Bearer " with nothing after it.
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}

}  // namespace

Client New(std::string_view origin, std::string_view token) {
  Client c;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  c.Origin = std::string(origin);
  c.Token = std::string(token);
  c.HTTP = httpx::NewHTTPClient(kJSONTimeout);
  return c;
}

core::Result<std::string> NormalizeOrigin(std::string_view input) {
  std::string text(core::text::trim(input));
  if (text.empty()) return core::Error("没有域名");
  // Runs before parsing so that a bare host with a port gets a scheme. A text that already has
  // "://", such as one with ftp, is left alone and refused by the scheme test below.
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto u = httpx::parseUrl(text);
  if (!u.ok() || u->host.empty() || (u->scheme != "http" && u->scheme != "https"))
    return core::Error("域名无法识别");
  return u->origin();
}

namespace {

// One JSON call; `bodyText` null sends no body and no Content-Type.
core::Result<std::string> sendJSON(const Client& c, const core::Context& ctx, std::string_view method,
                                   std::string_view path, const std::string* bodyText) {
  httpx::Request req;
  req.method = std::string(method);
  req.url = c.Origin + "/api" + std::string(path);
  if (bodyText != nullptr) {
    req.body = *bodyText;
    req.headers.emplace_back("Content-Type", "application/json");
  }
  for (auto& h : bearer(c.Token)) req.headers.push_back(std::move(h));
  auto resp = c.HTTP.Do(ctx, req, kJSONReplyLimit);
  if (!resp.ok()) return resp.error();
  return httpx::Read(std::move(*resp));
}

}  // namespace

core::Result<std::string> Client::DoJSON(const core::Context& ctx, std::string_view method,
                                         std::string_view path,
                                         const std::optional<core::json::OrderedJson>& body) const {
  // No body and an empty object differ: the first sends nothing, the second sends {} with a
  // Content-Type.
  if (!body) return sendJSON(*this, ctx, method, path, nullptr);
  const std::string text = core::json::write(*body);
  return sendJSON(*this, ctx, method, path, &text);
}

core::Result<std::string> Client::DoJSONText(const core::Context& ctx, std::string_view method,
                                             std::string_view path, std::string_view jsonText) const {
  const std::string text(jsonText);
  return sendJSON(*this, ctx, method, path, &text);
}

core::Result<std::string> Client::Upload(const core::Context& ctx, std::string_view path,
                                         std::string_view fileName, std::string_view data) const {
  httpx::Request req;
  req.method = "POST";
  req.url = Origin + "/api" + std::string(path);
  // Only the last path element leaves the machine: "docs/a.pdf" is sent as "a.pdf". The part's
  // type is the same for every extension.
  req.file = httpx::FilePart{"file", core::path::base(fileName), "application/octet-stream",
                             std::string(data)};
  req.headers = bearer(Token);
  // Sent once, because a POST that failed on the way back may already have stored the file.
  auto resp = fileHTTP().Do(ctx, req, kJSONReplyLimit);
  if (!resp.ok()) return resp.error();
  return httpx::Read(std::move(*resp));
}

core::Result<std::string> Client::Fetch(const core::Context& ctx, std::string_view path) const {
  return readBody(ctx, Origin + "/api" + std::string(path));
}

core::Result<std::string> Client::readBody(const core::Context& ctx, std::string_view url) const {
  httpx::Request req;
  req.url = std::string(url);
  auto target = httpx::parseUrl(url);
  if (!target.ok()) return target.error().wrap(fmt::format("GET {}: ", url));
  // An Origin that does not parse is no error here; the request just goes out without the token.
  auto own = httpx::parseUrl(Origin);
  // The site's token goes to the site alone: another host, port or scheme
  // gets the request without it.
  if (!Token.empty() && own.ok() && httpx::sameOrigin(*own, *target)) req.headers = bearer(Token);
  std::optional<core::Error> last;
  // Only a failed Do leads to the second attempt. Each attempt gets its own 300 s, so a call can
  // last about 600 s.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto resp = fileHTTP().Do(ctx, req, kDownloadLimit);
    if (resp.ok()) {
      auto bytes = httpx::Read(std::move(*resp));
      if (bytes.ok()) return bytes;
      // The server's answer, or a body too large to keep, is final.
      return bytes.error();
    }
    last = resp.error();
    if (ctx.done()) break;
  }
  // Reached only after an attempt has failed, so `last` is set.
  return *last;
}

std::string FormatGeo(const GeoLoc& g) {
  auto missing = [](const std::string& s) { return s.empty() || s == "unknown"; };
  // The country decides first: a known city without a country still gives "未知地点".
  if (missing(g.Country)) return "未知地点";
  if (g.Country == "中国") {
    if (!missing(g.City)) return g.City;
    if (!missing(g.Province)) return g.Province;
    return "中国";
  }
  if (!missing(g.City)) return g.Country + " • " + g.City;
  if (!missing(g.Province)) return g.Country + " • " + g.Province;
  return g.Country;
}

}  // namespace tevako::cms
