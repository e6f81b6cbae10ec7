/*
 * Settles what a savepage call publishes and how it is answered afterwards. fillSavePage decides
 * between pasted content and a file, readPageFile finds the file's HTML in Env's caches or the
 * site store, and nearHTML supplies a path hint when that read fails. samePageSaved compares the
 * values with the save recorded in Env, and publishedSay and markPagePublished word the reply and
 * clear the local mark. These three read the file from the fifth value, which fillSavePage may
 * have moved there from the content, so they need the values it returned.
 */
#include "kernel/tool/api/savepage.h"

#include <fmt/format.h>

#include "core/path.h"
#include "core/text.h"
#include "kernel/tool/api/archive_json.h"
#include "kernel/tool/files/write_guard.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::api {

namespace text = core::text;
using core::Error;

namespace {

constexpr size_t kPagePathMax = 240;

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// A missing position reads as blank, so the callers need no padded vector.
std::string value(const std::vector<std::string>& values, size_t i) {
  return i < values.size() ? trimmed(values[i]) : "";
}

bool blankOrOmitted(std::string_view s) { return text::trim(s).empty() || files::omittedBody(s); }

// Only `s` is lowered, so `suffix` must be given in lower case. The size test comes first because
// the subtraction would wrap for a shorter `s`.
bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && text::lowerAscii(s.substr(s.size() - suffix.size())) == suffix;
}

}  // namespace

bool localPagePath(std::string_view t) {
  const std::string s = trimmed(t);
  if (s.empty() || files::omittedBody(s)) return false;
  // A page body also holds slashes, as in "</p>", so markup or a line break rules out a path
  // before the slash test below.
  if (s.find('<') != std::string::npos || s.find('\n') != std::string::npos || s.find('\r') != std::string::npos) {
    return false;
  }
  if (text::count(s) > kPagePathMax) return false;
  // "pages/about" passes by its slash and "About.HTML" by its ending; a bare "about" does not
  // pass.
  return s.find('/') != std::string::npos || s.find('\\') != std::string::npos || endsWithFold(s, ".html");
}

// "About_Us-2.html" folds to "aboutus2.html". The dot stays, so the extension takes part in the
// comparison.
std::string foldPageName(std::string_view name) {
  const std::string lowered = text::lower(text::trim(name));
  std::string out;
  for (size_t pos = 0; pos < lowered.size();) {
    const size_t start = pos;
    char32_t ch = text::decode(lowered, pos);
    if (ch == U'-' || ch == U'_' || text::isSpace(ch)) continue;
    // Copies the whole byte run of the decoded character, which keeps multi-byte names intact.
    out.append(lowered, start, pos - start);
  }
  return out;
}

std::string nearHTML(std::string_view siteFolder, std::string_view path) {
  const std::string want = foldPageName(core::path::base(text::trim(path)));
  if (want.empty() || text::trim(siteFolder).empty()) return "";
  auto store = localfs::OpenDir(siteFolder);
  if (!store.ok()) return "";
  std::vector<std::string> all;
  // A folder that cannot be listed ends the walk; what was found is used.
  (void)store->ListFiles(".", all);
  (void)store->Close();
  const std::string asked = trimmed(path);
  for (const std::string& rel : all) {
    const std::string name = core::path::base(rel);
    if (!endsWithFold(name, ".html") && !endsWithFold(name, ".htm")) continue;
    // Only last elements are compared, so a page in another folder can match. The asked path
    // itself is skipped, since offering it again would not help; the first other match in listing
    // order wins.
    if (foldPageName(name) != want || text::equalFold(rel, asked)) continue;
    return rel;
  }
  return "";
}

std::optional<std::string> cachedPage(const Env* e, std::string_view path) {
  if (e == nullptr) return std::nullopt;
  const std::string key = trimmed(path);
  // A blank text or omission note in ReadCache does not end the search; Held is still asked.
  for (const auto* cache : {&e->ReadCache, &e->Held}) {
    auto it = cache->find(key);
    if (it != cache->end() && !blankOrOmitted(it->second)) return it->second;
  }
  return std::nullopt;
}

core::Result<std::string> readPageFile(Env* e, std::string_view path) {
  const std::string p = trimmed(path);
  if (p.empty()) return Error("file 为空");
  // The caches come before the folder check, so a cached page can be published even without a site
  // folder.
  if (auto cached = cachedPage(e, p)) return *cached;
  if (e == nullptr || text::trim(e->Dir).empty()) return Error(fmt::format("没有站点目录，读不到 {}", p));
  auto store = localfs::OpenDir(e->Dir);
  if (!store.ok()) return store.error();
  auto file = store->Read(p);
  (void)store->Close();
  if (!file.ok()) {
    // The near file is only named in the error and not read in its place, so publishing a
    // different file takes a new call.
    if (std::string near = nearHTML(e->Dir, p); !near.empty()) {
      return Error(fmt::format("读不到本地文件 {}。相近文件是 {}，改用这个路径，不要再试 {}", p, near, p));
    }
    return Error(fmt::format("读不到本地文件 {}：{}", p, file.error().message()));
  }
  if (blankOrOmitted(file->Content)) return Error(fmt::format("本地文件 {} 不是页面 HTML", p));
  return std::move(file->Content);
}

core::Result<std::vector<std::string>> fillSavePage(Env* e, std::vector<std::string> values) {
  if (values.size() < 5) values.resize(5);
  std::string content = trimmed(values[3]);
  std::string file = trimmed(values[4]);
  // With content "pages/about.html" and a blank file, the path moves to the fifth value and the
  // emptied content makes the next branch read that file.
  if (file.empty() && localPagePath(content)) {
    file = std::move(content);
    content.clear();
    // The file stands where the model should have put it, so that the step,
    // the repeat check and the unpublished mark all see it.
    values[4] = file;
  }
  // Real content wins over a file: the file is then not read, but it stays in the values.
  if (!file.empty() && blankOrOmitted(content)) {
    auto html = readPageFile(e, file);
    if (!html.ok()) return html.error();
    values[3] = std::move(*html);
  } else if (blankOrOmitted(content)) {
    return Error(
        "savepage 缺少页面 HTML。发布本地文件时 file 填这一页自己的路径，content 留空；不要提交「正文略」或 _saved");
  } else {
    values[3] = std::move(content);
  }
  return values;
}

bool samePageSaved(const Env* e, const std::vector<std::string>& values) {
  if (e == nullptr || !e->PageSaved) return false;
  const std::string savedFile = trimmed(e->SavedPage);
  const std::string file = value(values, 4);
  // Two named files settle the question alone, so different files under one uuid are not a repeat.
  if (!savedFile.empty() && !file.empty()) return text::equalFold(savedFile, file);
  const std::string savedUUID = trimmed(e->SavedPageUUID);
  // The saved uuid must not be blank, or two saves without a uuid would match each other.
  return !savedUUID.empty() && savedUUID == value(values, 0);
}

bool pageContentOmitted(std::string_view reply) {
  auto v = parseReply(reply);
  if (!v || !v->is_object()) return false;
  auto content = v->find("content");
  return content != v->end() && content->is_string() && files::omittedBody(content->get_ref<const std::string&>());
}

// The title is preferred to the path. File "a.html", title "About" and uuid "u1" give "a.html →
// About（uuid=u1）".
std::string publishedSay(const std::vector<std::string>& values, bool already) {
  std::string label = value(values, 2);
  if (label.empty()) label = value(values, 1);
  if (std::string uuid = value(values, 0); !uuid.empty()) label += "（uuid=" + uuid + "）";
  if (std::string file = value(values, 4); !file.empty()) label = file + " → " + label;
  const std::string done = "这一步已做完：直接 donework，不要再 savepage，也不要 getpage 核对。";
  if (already) return "这一页本轮已经发布成功，没有再提交：" + label + "。不是失败。" + done;
  return "发布成功：" + label + " 已提交服务器并生效。" + done;
}

void markPagePublished(const Env* e, const std::vector<std::string>& values) {
  if (e == nullptr || text::trim(e->Dir).empty()) return;
  auto store = localfs::OpenDir(e->Dir);
  if (!store.ok()) return;
  if (std::string file = value(values, 4); !file.empty()) {
    (void)store->ClearUnpublished(file);
  } else {
    (void)store->ClearUnpublishedUUID(value(values, 0));
  }
  (void)store->Close();
}

}  // namespace tevako::kernel::tool::api
