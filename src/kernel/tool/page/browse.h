// The browsecheck tool: a page of the site's working copy (by its relative
// path) or any web page (by URL) opened in the headless browser, optionally
// driven through scripted steps with a temporary login, captured on a
// desktop and a phone screen (and cropped to one component), read as an
// accessibility outline whose lines are matched back to the page file's
// source lines, and checked for failed requests and script errors. One
// text report comes back.
//
// Within a turn a URL is checked at most once (its report kept in
// BrowseSeen, a failure in BrowseMiss); a committed page write drops both
// maps. At most three full checks run per turn, whatever the page writes.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browser/action.h"
#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::page {

// Full checks allowed per turn.
inline constexpr int kBrowseChecksPerTurn = 3;
// The session time-out of a full check.
inline constexpr std::chrono::seconds kBrowseSessionTimeout{15};
// Screenshots older than this are removed before a capture.
inline constexpr std::chrono::minutes kScreenshotMaxAge{30};

// The browsecheck tool over its positional arguments (path, url, mode,
// target, actions, credentials; missing ones count as empty). Returns the
// report, or the text reading in mode "text". Errors (texts as the model
// reads them): "路径不在站点内"; "只打开 http 或 https 网页"; "网址不能含
// 空白"; "没有站点目录，无法访问本站相对路径: <path>"; "browsecheck 必须提供
// path 或 url 至少一项"; the text mode's refusal of actions and
// credentials; the refusal "browsecheck" of a fourth full check; "这个网址本
// 轮已经核验失败（<failure>），不要再打开"; and, each kept in BrowseMiss, the
// session's error, "打开页面失败: <cause>", "执行交互动作失败: <cause>",
// "双端受控截图均失败: <cause>"; these last three failures on the opened
// page are of kind kErrPageCheck. A null Env is "执行环境为空".
core::Result<std::string> browseCheck(Env* e, std::vector<std::string> args);

// The turn's reports ordered by URL, joined by blank lines; "" for none.
std::string BrowseHandoff(const Env* e);

// The url trimmed. Errors: "只打开 http 或 https 网页" unless it begins with
// http:// or https:// (any case); "网址不能含空白" for a blank, tab, carriage
// return or line feed in it.
core::Result<std::string> cleanBrowseURL(std::string_view url);

// Removes screenshots older than `age`: in each subfolder every entry so
// old (a non-empty folder stays) and then the subfolder when it is empty;
// directly in `folder` the ".png" files so old. Errors are ignored.
void CleanOldBrowserCache(const std::string& folder, std::chrono::nanoseconds age);

// The steps of an actions text: pieces split at line feeds, commas and
// semicolons, each "kind:selector=value" (kind "click" without a colon).
std::vector<browser::ActionStep> parseActionSteps(std::string_view actions);

// The login of a credentials text: a JSON object with username and
// password, or "user:pass" (split at the first colon); null otherwise.
std::unique_ptr<browser::AccountSecret> parseCredentials(std::string_view credentials);

// The outline with ", lines=<first>-<last>" added to each line that names
// an element of the page file at `path` (by id, first class word or text;
// each element used once). Unchanged without a site folder, for a blank
// outline, or when the page cannot be read or parsed.
std::string attachSourceLinesToAXTree(const Env* e, std::string_view path, const std::string& outline);

// One outline line read back: its role, its quoted name and its bracketed
// attributes.
struct AXLine {
  std::string role;
  std::string name;
  std::map<std::string, std::string> attrs;
};
AXLine parseAXLine(std::string_view line);

// Whether an outline role and an HTML tag fit each other.
bool roleMatchesTag(std::string_view role, std::string_view tag);

}  // namespace tevako::kernel::tool::page
