// The text of a page as a visitor's browser renders it, scripts included:
// the rendered document's markup read in a browser session after a settle
// time, reduced to its title and its visible text lines. Serves the text
// mode of browsecheck and the text and html modes of fetchpage.
//
// Results and failures are kept per URL for the rest of the turn in the
// Env's BrowseSeen and BrowseMiss, the maps the browse check keeps its
// reports in, so a URL is opened at most once per turn unless a page write
// in between drops the maps.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::page {

// The longest a text read of one page may take.
inline constexpr std::chrono::seconds kTextReadTimeout{45};

// The text reading of `url` for this turn. A URL read before (and no
// actions) is answered from BrowseSeen with "这个网址本轮已经打开过，不要再
// 打开。\n" in front; one that failed before fails at once with "这个网址本轮
// 已经失败过（<failure>），不要再打开". Otherwise the page is read (within 45
// s of the turn's context) and its text returned as "已打开 <url>\n[标题：
// <title>\n]<text>", with a note in front for a page of the managed site's
// own host; credentials are masked and the result kept in BrowseSeen. A
// failure is kept in BrowseMiss and returned: dumpTextWithSession's errors,
// or "页面没有可读正文" for a page without visible text. A null Env reads
// without remembering.
core::Result<std::string> browseCheckTextMode(Env* e, std::string_view url, std::string_view actions,
                                              std::string_view credentials);

// The outer HTML of the page's root element, read 4 s after the navigation
// settled, in a session of at most 45 s under `ctx`. Errors: the session's
// error; "打开网页超时" when `ctx` ended while opening or reading; "打开网页
// 失败: <cause>" when the navigation failed; "打开网页失败" when the markup
// could not be read or is blank.
core::Result<std::string> dumpTextWithSession(const core::Context& ctx, const std::string& url);

struct PageText {
  std::string title;
  std::string text;
};
// The title (first <title>, tags stripped, trimmed) and the visible text of
// markup: scripts and styles dropped, tags turned into line breaks, five
// entities decoded, no-break spaces and runs of blanks and tabs folded to
// one blank, lines trimmed and empty ones dropped.
PageText pageText(std::string_view markup);

// Every tag replaced by a line break, then "&nbsp;", "&amp;", "&lt;",
// "&gt;" and "&quot;" decoded, each over the whole text in that order.
std::string stripTags(std::string_view markup);

// True when the site origin and the URL both parse with a host and the
// hosts are equal ignoring case (ports and schemes aside).
bool sameSiteOrigin(std::string_view siteOrigin, std::string_view url);

}  // namespace tevako::kernel::tool::page
