// The fetchpage tool: a web page's rendered visible text (the default
// mode), its rendered markup, or a full browse check. Pages whose content
// scripts build are read through the headless browser; when the browser
// cannot deliver, a plain GET of the page's static source stands in, and
// the answer says so, so that agents do not start guessing API paths.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "httpx/client.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::page {

// Fetches of one URL allowed per turn, in every mode together.
inline constexpr int kFetchesPerURL = 3;
// The most of a static body that is read.
inline constexpr size_t kStaticBodyLimit = 2 * 1024 * 1024;
// The static fetch's time limit.
inline constexpr std::chrono::seconds kStaticTimeout{30};

// The fetchpage tool. A url without a scheme is joined to the preview
// server's base. Errors: "url 不能为空"; "url 无效：<why>"; "只打开 http 或
// https 网页"; "执行环境为空" (null Env); the refusal "fetchpage_limit" for
// a fourth fetch of one url in a turn; the merged error of the browser and
// the static fetch; browsecheck's error in the view and screenshot modes.
core::Result<std::string> FetchPage(Env* e, std::string_view url, std::string_view mode);

// A static GET of `url` (browser-like headers, 30 s within the turn's
// context, at most 2 MiB of body): "已读取 <url that answered>\n" + the text
// (the body when `raw`, else its page text cut to 2000 characters), or the
// text alone as SlimToolResult makes it when longer than 4000 characters.
// A 404 is tried once more with the trailing "/" of the path toggled.
// Errors: the client's error; "HTTP <status> <url>" for any status outside
// 2xx.
core::Result<std::string> fetchHTTP(Env* e, const std::string& url, bool raw);

// The body and status of a reply, as the client read it (the cap applied
// by the request). Fails with "空响应" for no reply.
core::Result<std::pair<std::string, int>> readHTTPBody(const httpx::Response* resp);

// The URL with the trailing "/" of its path removed (all of them) or
// added, query and fragment kept; "" when it does not parse or its path is
// "" or "/".
std::string altSlashURL(std::string_view url);

// At least 40 characters once trimmed and no "enable javascript" (any case).
bool fetchHTTPUseful(std::string_view text);

// The answer when the browser failed or gave nothing: the static text with
// its heading when it is useful, else the merged error "<无头浏览器：…；静态
// 请求：…>。不要改猜路径或接口；修好浏览器后对同一 url 再调 fetchpage".
// `browserErr` and `staticErr` may be null.
core::Result<std::string> mergeFetchResult(Env* e, std::string_view url, std::string_view staticText,
                                           const core::Error* browserErr, const core::Error* staticErr);

}  // namespace tevako::kernel::tool::page
