// The client of one managed site's CMS back-office API.
//
// Every call goes to the site's origin followed by "/api" and the call's
// path, with "Authorization: Bearer <token>" when the client holds a token.
// A reply outside 200–299 fails with an httpx::StatusError; transport errors
// (time-outs, a cancelled context, a certificate that does not verify) and
// JSON decoding errors are returned as they are. A Client is read-only after
// New, so one may serve several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cms/records.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "httpx/client.h"

namespace tevako::cms {

// Fixed caps and limits of the CMS calls.
inline constexpr size_t kJSONReplyLimit = 8 << 20;       // JSON and upload replies
inline constexpr size_t kDownloadLimit = 32 << 20;       // downloads
inline constexpr std::chrono::seconds kJSONTimeout{30};  // one JSON call
inline constexpr std::chrono::seconds kFileTimeout{300}; // one upload or download attempt
inline constexpr int kListPageSize = 100;
inline constexpr int kListMaxPages = 1000;
// A whole listing holds at most this many reply bytes.
inline constexpr size_t kListMaxBytes = 64 << 20;

// Whether `err` means the site refused the login itself: it is (not wraps)
// a StatusError of status 401, or of status 403 with exactly "客户账号不能进入".
bool LoginRejected(const core::Error& err);

// A listing that still went on after kListMaxPages full pages, or past
// kListMaxBytes of replies.
inline constexpr core::ErrorKind kErrListUnfinished{"列表没有收完"};

class Client {
 public:
  std::string Origin;  // scheme "://" host[:port], no trailing "/"
  std::string Token;   // may be empty (before sign-in)
  httpx::Client HTTP;  // the JSON calls' client (30 s)

  // JSON request to origin + "/api" + `path` (which starts with "/" and may
  // carry a query). `body`, when given, is sent as JSON with "Content-Type:
  // application/json"; without a body no Content-Type is sent. Reads at most
  // kJSONReplyLimit bytes of the reply. Returns the reply's bytes (empty for
  // an empty 2xx reply); a longer reply fails with httpx::kErrBodyTooLarge.
  core::Result<std::string> DoJSON(const core::Context& ctx, std::string_view method,
                                   std::string_view path,
                                   const std::optional<core::json::OrderedJson>& body = std::nullopt) const;

  // The same with a body that is already JSON text, sent byte for byte with
  // "Content-Type: application/json": a number such as 1.50 or an id above
  // 2^53 reaches the site exactly as written. The caller has checked that
  // the text is JSON; it is not parsed here.
  core::Result<std::string> DoJSONText(const core::Context& ctx, std::string_view method,
                                       std::string_view path, std::string_view jsonText) const;

  // POSTs a multipart form with one part "file" named after the last
  // element of `fileName`, within kFileTimeout. Returns the reply's bytes
  // (at most kJSONReplyLimit); a refusal is a StatusError (409 for a name
  // that exists).
  core::Result<std::string> Upload(const core::Context& ctx, std::string_view path,
                                   std::string_view fileName, std::string_view data) const;

  // readBody of origin + "/api" + `path`.
  core::Result<std::string> Fetch(const core::Context& ctx, std::string_view path) const;

  // GETs an absolute URL, at most kDownloadLimit bytes, each attempt within
  // kFileTimeout. The token is sent only to the client's own origin (same
  // scheme, host and port). A failed attempt is tried once more, except
  // after a StatusError, a body over the limit or an ended context.
  core::Result<std::string> readBody(const core::Context& ctx, std::string_view url) const;

  // --- Sign-in ---
  // Whether the origin is a managed site: its portal reply holds both
  // "site_name" and "shell_colors" (not null), else a StatusError of status
  // 0 "不是生成式官网". Sent with the token when the client holds one.
  core::Status Probe(const core::Context& ctx) const;
  // The site logo as a data URL ("data:<Content-Type or image/png>;base64,
  // …"), read under 2 MiB and without any token; "" for a 404 or an empty
  // body.
  core::Result<std::string> FetchLogo(const core::Context& ctx) const;
  // A slide captcha; "没有拿到验证码" when it has no id or master image.
  core::Result<Slide> FetchCaptcha(const core::Context& ctx) const;
  // Signs in with account and password: "email" (lower case) for an account
  // with "@", else "phone", after trimming the account. A refusal is the
  // server's StatusError; "登录没有返回凭证" when no token comes back.
  core::Result<std::string> PasswordLogin(const core::Context& ctx, std::string_view account,
                                          std::string_view password, const CaptchaPoint& point) const;
  // Who is signed in. Only staff (a role with a code other than "customer")
  // may enter: otherwise a StatusError 403 "客户账号不能进入".
  core::Result<Me> CurrentUser(const core::Context& ctx) const;
  core::Result<SSOStatus> FetchSSOStatus(const core::Context& ctx) const;
  // Site SSO through the system browser and a loopback callback
  // "http://127.0.0.1:<port>/site-sso", waiting at most `wait` (300 s) or
  // until `ctx` ends; the loopback server is closed on every way out.
  // Failures: "请先填写站点域名", "没有打开浏览器的方式", "本机回调端口打不开:
  // <err>", "本机回调端口无效", "打不开系统浏览器: <err>", "登录已取消，请重试",
  // "登录超时，请重试", the callback's reason (else "登录失败"), "没有拿到登录
  // 凭证".
  using OpenURL = std::function<core::Status(const core::Context& ctx, const std::string& url)>;
  core::Result<std::string> SiteSSOLogin(const core::Context& ctx, const OpenURL& open,
                                         std::chrono::milliseconds wait = std::chrono::seconds(300)) const;

  // --- Pages ---
  core::Result<std::vector<PageItem>> ListAllPages(const core::Context& ctx) const;
  core::Result<PageDetail> GetPage(const core::Context& ctx, std::string_view uuid) const;
  // "title" and "path" are each left out when empty.
  core::Result<PageDetail> CreatePage(const core::Context& ctx, std::string_view title,
                                      std::string_view path) const;
  // "title" and "path" are left out when empty; "content" always; "meta"
  // always, as [] when there is none.
  core::Result<PageDetail> SavePage(const core::Context& ctx, std::string_view uuid,
                                    std::string_view title, std::string_view path,
                                    std::string_view content,
                                    const std::vector<std::string>& meta) const;
  // Sends "title" even when empty.
  core::Result<PageDetail> RenamePage(const core::Context& ctx, std::string_view uuid,
                                      std::string_view title) const;
  core::Status DeletePage(const core::Context& ctx, std::string_view uuid) const;

  // --- Materials and documents ---
  core::Result<std::vector<MaterialItem>> ListAllMaterials(const core::Context& ctx) const;
  // The material's file name and bytes: downloaded from its access URL
  // (the token only to the site's own origin), or, without one, its data as
  // JSON under a name ending in ".json".
  core::Result<std::pair<std::string, std::string>> MaterialBody(const core::Context& ctx,
                                                                 const MaterialItem& item) const;
  core::Result<std::vector<DocumentItem>> ListAllDocuments(const core::Context& ctx) const;
  core::Result<std::string> DownloadDocument(const core::Context& ctx, std::string_view uuid) const;
  // A document that is already gone (404, also inside a wrapped error)
  // counts as deleted.
  core::Status DeleteDocument(const core::Context& ctx, std::string_view uuid) const;

  // --- Geo lookup and site move ---
  core::Result<std::vector<GeoLoc>> LookupGeo(const core::Context& ctx,
                                              const std::vector<std::string>& ips) const;
  // The import job's uuid as the server gives it (possibly empty).
  core::Result<std::string> StartSiteMove(const core::Context& ctx, std::string_view siteURL,
                                          const SiteMoveOptions& options) const;
  core::Result<SiteMoveView> SiteMoveStatus(const core::Context& ctx, std::string_view jobUUID) const;

  // A client for one upload or download attempt: HTTP's settings with the
  // file time limit.
  httpx::Client fileHTTP() const { return HTTP.withTimeout(kFileTimeout); }
};

// A client of `origin` (every trailing "/" removed) with `token` as given
// and a JSON client of kJSONTimeout.
Client New(std::string_view origin, std::string_view token);

// Turns what the operator typed into an origin: trimmed ("没有域名" when
// nothing is left), "https://" put in front when there is no "://", then
// scheme (lower case) "://" host[:port] of the parsed URL ("域名无法识别" for
// an unparsable text, no host, or a scheme other than http and https).
core::Result<std::string> NormalizeOrigin(std::string_view text);

// "未知地点"; for "中国" the city, else the province, else "中国"; for any
// other country "country • city", else "country • province", else the
// country. A part that is empty or "unknown" counts as missing.
std::string FormatGeo(const GeoLoc& g);

}  // namespace tevako::cms
