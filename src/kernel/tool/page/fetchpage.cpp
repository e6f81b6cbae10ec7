/*
 * Answers a page request from the headless browser first and from a plain GET second. The url is
 * made absolute, checked for an http scheme and counted against the turn's limit before any fetch
 * starts. The mode then picks the markup dump, the visual check or the visible text. When the
 * markup or text read fails, or the markup is blank, the static source is fetched and merged with
 * the browser's error, so the answer tells which source it came from or why both fell short.
 */
#include "kernel/tool/page/fetchpage.h"

#include <fmt/format.h>

#include "core/text.h"
#include "httpx/url.h"
#include "kernel/catalog/catalog.h"
#include "kernel/policy/reject.h"
#include "kernel/tool/artifact.h"
#include "kernel/tool/page/browse.h"
#include "kernel/tool/page/browse_world.h"
#include "kernel/tool/page/page_text.h"

namespace tevako::kernel::tool::page {

namespace {

using core::text::trim;

constexpr size_t kStaticTextChars = 2000;
constexpr size_t kShortAnswerChars = 4000;

const httpx::Headers& browserHeaders() {
  static const httpx::Headers h = {
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
  };
  return h;
}

core::Result<httpx::Response> get(const httpx::Client& client, const core::Context& c, const std::string& url) {
  httpx::Request req;
  req.url = url;
  req.headers = browserHeaders();
  return client.Do(c, req, kStaticBodyLimit);
}

bool ok2xx(int status) { return status >= 200 && status <= 299; }

// The url as fetchpage opens it: a url without a scheme is a path of the
// local preview server.
core::Result<std::string> absoluteURL(const Env* e, const std::string& url) {
  // A url with its own scheme passes through whatever the scheme is; the caller is the one that
  // rejects anything but http and https.
  auto parsed = httpx::parseUrl(url);
  if (parsed.ok() && !parsed->scheme.empty()) return url;
  const std::string base = e ? std::string(trim(e->PreviewBase)) : std::string();
  // Joining needs a preview base and a url without "://". Slashes are stripped on both sides of
  // the joint, so a base ending in "//" and a path "/a.html" meet with exactly one slash.
  if (!base.empty() && url.find("://") == std::string::npos) {
    std::string_view b = base;
    while (b.ends_with('/')) b.remove_suffix(1);
    std::string_view rest = url;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return std::string(b) + "/" + std::string(rest);
  }
  if (!parsed.ok()) return core::Error("url 无效：" + parsed.error().message());
  return core::Error("url 无效：" + url + " 不是完整的 http(s) 地址，也没有本站预览地址可以拼接");
}

}  // namespace

core::Result<std::pair<std::string, int>> readHTTPBody(const httpx::Response* resp) {
  if (!resp) return core::Error("空响应");
  return std::make_pair(resp->body, resp->status);
}

std::string altSlashURL(std::string_view url) {
  auto u = httpx::parseUrl(url);
  if (!u.ok() || u->rawPath.empty() || u->rawPath == "/") return "";
  // Changing only the path of the parsed url leaves its query in place: "/docs//?q=1" becomes
  // "/docs?q=1", and "/docs?q=1" becomes "/docs/?q=1".
  if (u->rawPath.ends_with('/')) {
    while (u->rawPath.ends_with('/')) u->rawPath.pop_back();
  } else {
    u->rawPath += '/';
  }
  return u->toString();
}

bool fetchHTTPUseful(std::string_view text) {
  const std::string_view t = trim(text);
  // Short texts and pages that merely ask for scripts do not count as an answer.
  return core::text::count(t) >= 40 && core::text::lower(t).find("enable javascript") == std::string::npos;
}

core::Result<std::string> fetchHTTP(Env* e, const std::string& url, bool raw) {
  const core::Context c = ctx(e).withTimeout(kStaticTimeout);
  const httpx::Client client = fetchClient(kStaticTimeout);
  TEVAKO_ASSIGN_OR_RETURN(httpx::Response resp, get(client, c, url));
  TEVAKO_ASSIGN_OR_RETURN(auto read, readHTTPBody(&resp));
  auto [body, status] = std::move(read);
  // The reply may carry a different address from the one asked for; the heading names that one,
  // and the requested url when it is blank.
  std::string answered = resp.url.empty() ? url : resp.url;
  if (status == 404) {
    if (const std::string alt = altSlashURL(url); !alt.empty()) {
      // The second reply replaces body, status and address together, and only when it is 2xx.
      // Otherwise the 404 stays and the error below names the url as requested.
      if (auto second = get(client, c, alt); second.ok() && ok2xx(second->status)) {
        body = std::move(second->body);
        status = second->status;
        answered = second->url.empty() ? alt : second->url;
      }
    }
  }
  if (!ok2xx(status)) return core::Error(fmt::format("HTTP {} {}", status, url));
  std::string text = body;
  if (!raw) {
    const PageText page = pageText(body);
    // A page with no extracted text keeps its source as the text, which is then cut like any
    // other.
    if (!trim(page.text).empty()) text = page.text;
    text = core::text::cut(text, kStaticTextChars);
  }
  // Text cut to 2000 characters stays below this limit, so in practice the slimming step serves
  // long raw bodies.
  if (core::text::count(text) <= kShortAnswerChars) return "已读取 " + answered + "\n" + text;
  return SlimToolResult(e, catalog::kFetchPage, text);
}

core::Result<std::string> mergeFetchResult(Env* e, std::string_view url, std::string_view staticText,
                                           const core::Error* browserErr, const core::Error* staticErr) {
  if (!staticErr && fetchHTTPUseful(staticText)) {
    std::string heading = "已读取 " + std::string(url) + "（静态源码）\n";
    if (browserErr) {
      heading = "无头浏览器未打开（" + browserErr->message() +
                "），以下仅为静态源码，动态价格/机型可能不在其中。不要改猜接口路径。\n";
    }
    return SlimToolResult(e, catalog::kFetchPage, heading + std::string(staticText));
  }
  // Reached when the GET failed or its text was not useful. The browser's part is left out if it
  // reported no error, as with blank markup.
  std::string why;
  if (browserErr) why = "无头浏览器：" + browserErr->message() + "；";
  why += staticErr ? "静态请求：" + staticErr->message() : std::string("静态请求没有可读正文");
  return core::Error(why + "。不要改猜路径或接口；修好浏览器后对同一 url 再调 fetchpage");
}

core::Result<std::string> FetchPage(Env* e, std::string_view rawURL, std::string_view rawMode) {
  std::string url(trim(rawURL));
  std::string mode = core::text::lowerAscii(trim(rawMode));
  if (mode.empty()) mode = "text";
  if (url.empty()) return core::Error("url 不能为空");
  // Done before the scheme check and the counting, so a preview path and its full address share
  // one count.
  TEVAKO_ASSIGN_OR_RETURN(url, absoluteURL(e, url));
  const std::string lowered = core::text::lowerAscii(url);
  if (!lowered.starts_with("http://") && !lowered.starts_with("https://")) {
    return core::Error("只打开 http 或 https 网页");
  }
  // Must come before the counter, which is stored in the environment; the url steps above cope
  // with a null one.
  if (!e) return core::Error("执行环境为空");
  // A url not seen before starts at 0, so the calls that find 0, 1 and 2 go ahead and the next is
  // refused.
  int& fetched = e->FetchSeen[std::string(trim(url))];
  if (fetched >= kFetchesPerURL) {
    return policy::Reject("fetchpage_limit", fmt::format("同一网址本轮 fetchpage 已达 {} 次", kFetchesPerURL),
                          "复用已有结果或换地址");
  }
  // Counted before the fetch, so failed attempts use up the allowance too. A browser read and its
  // static fallback count as one.
  ++fetched;

  // Runs the static fetch and merges it with what the browser said.
  auto fallback = [&](bool raw, const core::Error* browserErr) -> core::Result<std::string> {
    core::Result<std::string> got = fetchHTTP(e, url, raw);
    // got outlives this call, so the pointer to its error stays valid while the merge reads it.
    return mergeFetchResult(e, url, got.ok() ? *got : std::string(), browserErr, got.ok() ? nullptr : &got.error());
  };
  if (mode == "html") {
    // The read is bounded by its own session time-out, not by the turn.
    core::Result<std::string> markup = dumpTextWithSession(core::Context::background(), url);
    if (!markup.ok()) return fallback(true, &markup.error());
    // Blank markup is not an error, so the fallback runs with none to report and the answer gets
    // the plain static heading.
    if (trim(*markup).empty()) return fallback(true, nullptr);
    return SlimToolResult(e, catalog::kFetchPage, "已读取 " + url + "\n" + *markup);
  }
  if (mode == "view" || mode == "screenshot") return browseCheck(e, {"", url, "view"});
  core::Result<std::string> text = browseCheckTextMode(e, url, "", "");
  if (!text.ok()) return fallback(false, &text.error());
  return SlimToolResult(e, catalog::kFetchPage, *text);
}

}  // namespace tevako::kernel::tool::page
