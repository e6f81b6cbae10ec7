// Publishing a page with savepage: its HTML is taken from the local working
// copy the model names (the model never pastes a page body), a repeated save
// of the same page in one turn is answered without sending it again, and
// the local page loses its unpublished mark once the CMS took it.
//
// The values are savepage's positional values: uuid, title, path, content,
// file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::api {

// The values padded to five with the page HTML in the fourth: read from the
// file (the fifth value, or a page path given as the content) when the
// content is blank or an omission note; else the content itself. Fails with
// "savepage 缺少页面 HTML。…" when there is neither, or readPageFile's error.
core::Result<std::vector<std::string>> fillSavePage(Env* e, std::vector<std::string> values);

// The text of the page file `path`: this turn's read cache or the held
// files first, else the file read through the site store. Fails with
// "file 为空", "没有站点目录，读不到 …", "读不到本地文件 …" (naming a file of
// the same folded name when there is one) or "本地文件 … 不是页面 HTML".
core::Result<std::string> readPageFile(Env* e, std::string_view path);

// A cached full text of `path` that is a page body, or none.
std::optional<std::string> cachedPage(const Env* e, std::string_view path);

// Whether the text reads as a page path rather than a page body.
bool localPagePath(std::string_view text);

// The name folded for comparing page files: trimmed, lower-cased, without
// blanks, "-" and "_".
std::string foldPageName(std::string_view name);

// Another page file of the site (.html or .htm) whose name folds like the
// last element of `path`; "" when none.
std::string nearHTML(std::string_view siteFolder, std::string_view path);

// Whether this savepage repeats one already sent this turn: both name a
// file and the files are equal ignoring case, or, unless both name a file,
// the page uuid is the one saved. A blank file alone never makes a repeat.
bool samePageSaved(const Env* e, const std::vector<std::string>& values);

// Whether a getpage or savepage reply carries an omission note as its
// "content" instead of the page.
bool pageContentOmitted(std::string_view reply);

// The reply after a save: "发布成功：<label> 已提交服务器并生效。…", or with
// `already` "这一页本轮已经发布成功，没有再提交：<label>。不是失败。…".
std::string publishedSay(const std::vector<std::string>& values, bool already);

// Clears the local page's unpublished mark: by the file when one was given,
// else by the page uuid. Failures are ignored.
void markPagePublished(const Env* e, const std::vector<std::string>& values);

}  // namespace tevako::kernel::tool::api
