/*
 * Replaces an exact passage in one file or across all pages and drafts. replaceLocalText handles a
 * single file and hands the path "*" to replaceSiteText, which wraps the change in a Replacer and
 * lets ApplySite run it over the site. Nothing is written until the matches and the resulting HTML
 * have been checked. The two tool entry points add the session guards, then fill image
 * placeholders in the pages written and commit them last.
 */
#include "kernel/tool/files/replace.h"

#include <algorithm>

#include <fmt/format.h>

#include "advise/advise.h"
#include "core/text.h"
#include "htmldom/complete.h"
#include "kernel/policy/reject.h"
#include "kernel/tool/consent.h"
#include "kernel/tool/files/paint.h"
#include "kernel/tool/files/write_guard.h"
#include "kernel/tool/page/edit_preview.h"
#include "kernel/tool/page/html_file.h"
#include "kernel/tool/quote_guard.h"
#include "localfs/paths.h"

namespace tevako::kernel::tool::files {

namespace {

using core::text::trim;

constexpr std::string_view kNBSP = "\u00a0";

// Occurrences of `needle` (not empty), without overlap.
int countOf(std::string_view hay, std::string_view needle) {
  int n = 0;
  // Steps over the whole match, so `aa` is found once in `aaa`. An empty needle would never
  // advance; replaceLocalText turns it away first.
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// Advances just as countOf does, so the count reported equals the replacements made. Inserted text
// is not searched again: replacing `a` with `aa` in `aba` gives `aabaa` and ends.
std::string replaceEvery(std::string_view hay, std::string_view needle, std::string_view with) {
  std::string out;
  size_t from = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, from)) {
    out.append(hay.substr(from, at - from));
    out.append(with);
    from = at + needle.size();
  }
  out.append(hay.substr(from));
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

core::Error brokenAfter(const core::Error& err) {
  return core::Error(fmt::format("替换后 HTML 结构损坏：{}。已拒绝改动以保护原文件", err.message()));
}

// The image note appended to a replacement's text.
std::string withPaint(Env* e, std::string text, const std::vector<std::string>& paths,
                      const localfs::Store& store) {
  // paintFiles reads the pages from the store, so the replacement must already be written when
  // this is called.
  const std::string note(trim(paintFiles(e, paths, store)));
  if (!note.empty()) text += "\n" + note;
  return text;
}

// Gathers page paths depth first. Folders are entered wherever they are, and the location and
// extension tests apply to files alone.
void walkPages(const std::vector<localfs::Node>& nodes, std::vector<std::string>& out) {
  for (const localfs::Node& n : nodes) {
    if (n.Dir) {
      walkPages(n.Children, out);
      continue;
    }
    const std::string& p = n.Resource;
    if (!p.starts_with("网页/") && !localfs::IsDraft(p)) continue;
    if (htmlPath(p)) out.push_back(p);
  }
}

}  // namespace

core::Status checkReplaceFragment(std::string_view path, std::string_view oldText, std::string_view next) {
  if (!page::isHTMLPath(path)) return {};
  // If the old passage was itself unbalanced, say a lone opening tag, the new one may have to be
  // unbalanced as well, so it is not judged.
  if (!htmldom::CheckFragment(oldText).ok()) return {};
  return htmldom::CheckFragment(next);
}

// Each rule rewrites the old text one way and gives its hint only if the rewritten text really
// occurs in the file. With `a&nbsp;b` asked for and a non-breaking space character in the file,
// the first rule matches. Rules are tried singly, so a passage that differs in both spaces and
// quotes gets the general sentence.
std::string missOldHint(std::string_view fileText, std::string_view oldText) {
  static constexpr std::string_view kGeneral =
      "old 必须与文件逐字一致（含空格、引号、&nbsp; 等实体）。先 findline 查到所在行，再 readlines 照抄原文。";
  struct Rule {
    std::string_view from, to, hint;
  };
  static const Rule rules[] = {
      {"&nbsp;", kNBSP, "文件里是不换行空格字符，不是 &nbsp; 实体"},
      {kNBSP, "&nbsp;", "文件里写的是 &nbsp; 实体"},
      {"'", "\"", "文件里用的是双引号"},
      {"\"", "'", "文件里用的是单引号"},
  };
  for (const Rule& r : rules) {
    if (oldText.find(r.from) == std::string_view::npos) continue;
    if (fileText.find(replaceEvery(oldText, r.from, r.to)) != std::string_view::npos) {
      return std::string(r.hint) + "。" + std::string(kGeneral);
    }
  }
  return std::string(kGeneral);
}

std::string hitLines(std::string_view fileText, std::string_view oldText) {
  if (oldText.empty()) return "";
  std::vector<std::string> lines;
  size_t at = fileText.find(oldText);
  for (; at != std::string_view::npos && lines.size() < 10; at = fileText.find(oldText, at + oldText.size())) {
    // The line is one more than the newlines before the hit, so two hits on one line list that
    // number twice.
    lines.push_back(std::to_string(1 + std::count(fileText.begin(), fileText.begin() + at, '\n')));
  }
  std::string out = join(lines, "、");
  // The loop has already looked for the next hit when it stops at ten, so a valid position here
  // means at least an eleventh exists.
  if (at != std::string_view::npos) out += "……";
  return out;
}

core::Result<Replaced> replaceLocalText(std::string_view path, std::string_view oldText, std::string_view next,
                                        bool all, const localfs::Store& store) {
  if (oldText.empty()) return core::Error("原文不能为空");
  // Succeeds with an empty path list, so the callers have no page to paint.
  if (oldText == next) return Replaced{"原文和新文相同，没有改动", {}};
  // Goes site-wide before `all` is looked at, so several hits on a page are not refused there.
  if (path == "*") return replaceSiteText(oldText, next, store);
  auto file = store.Read(path);
  if (!file.ok()) return core::Error(fmt::format("找不到文件 {}，无法替换", path));
  const std::string& before = file->Content;
  const int n = countOf(before, oldText);
  if (n == 0) {
    return core::Error(advise::Text("在 " + std::string(path) + " 里没有找到这段原文，未改", missOldHint(before, oldText)));
  }
  // Several hits without `all` are refused rather than changing the first, since the intended one
  // cannot be known.
  if (n > 1 && !all) {
    return core::Error(advise::Text(
        fmt::format("old 在 {} 里出现 {} 处，未改。命中行：{}", path, n, hitLines(before, oldText)),
        fmt::format("把 old 加长，带上前后文字使它只出现一次；确实要把这 {} 处全部替换，传 all=true。", n)));
  }
  const std::string after = replaceEvery(before, oldText, next);
  if (core::Status st = rejectIncompleteHTML(path, after); !st.ok()) return brokenAfter(st.error());
  // Complements the whole-page check above by comparing the fragments themselves. Both run before
  // the write, so a refusal leaves the file alone.
  if (core::Status st = checkReplaceFragment(path, oldText, next); !st.ok()) return brokenAfter(st.error());
  TEVAKO_RETURN_IF_ERROR(store.Write(path, after));
  TEVAKO_RETURN_IF_ERROR(confirmWritten(path, after, store));
  std::string text = fmt::format("已替换 {} {} 处", path, n);
  // Text ahead of the first match does not change, so its byte offset in the old content also
  // holds in the new. A match at 120 replaced by 9 bytes is previewed as 120 to 129.
  const long long first = static_cast<long long>(before.find(oldText));
  const std::string preview = page::editPreview(after, first, first + static_cast<long long>(next.size()));
  if (!preview.empty()) text += (n == 1 ? "。改动处：\n" : "。第一处改动：\n") + preview;
  return Replaced{std::move(text), {std::string(path)}};
}

// Runs in two phases: compute all edits in memory, then write them. An error while reading or
// computing returns with `changes` empty, which is how the caller knows that no page was touched.
SiteApply ApplySite(const Replacer& replace, const localfs::Store& store) {
  SiteApply out;
  auto tree = store.Tree();
  if (!tree.ok()) {
    out.err = tree.error();
    return out;
  }
  std::vector<std::string> pages;
  walkPages(*tree, pages);
  struct Pending {
    SiteChange change;
    std::string text;
  };
  std::vector<Pending> pending;
  for (const std::string& p : pages) {
    auto file = store.Read(p);
    if (!file.ok()) {
      out.err = file.error();
      return out;
    }
    auto edit = replace(p, file->Content);
    if (!edit.ok()) {
      out.err = edit.error();
      return out;
    }
    // Pages without a hit, or whose text comes out the same, are dropped here and get neither a
    // write nor a new version.
    if (edit->count != 0 && edit->text != file->Content) pending.push_back({{p, edit->count}, std::move(edit->text)});
  }
  // Stops at the first failure without rolling back, so pages finished earlier keep their new
  // text. A page enters `changes` only after its write, read-back and version have all succeeded.
  for (Pending& p : pending) {
    core::Status st = store.Write(p.change.Path, p.text);
    if (st.ok()) {
      if (auto c = confirmWritten(p.change.Path, p.text, store); !c.ok()) st = c.error();
    }
    if (st.ok()) {
      if (auto v = store.CommitVersion(p.change.Path, p.text); !v.ok()) st = v.error();
    }
    if (!st.ok()) {
      out.err = st.error();
      return out;
    }
    out.changes.push_back(p.change);
  }
  return out;
}

core::Result<Replaced> replaceSiteText(std::string_view oldText, std::string_view next,
                                       const localfs::Store& store) {
  // The fragments are the same for every page, so they are checked once, under a made-up path
  // whose extension makes the check treat them as page text.
  if (core::Status st = checkReplaceFragment("*.html", oldText, next); !st.ok()) return brokenAfter(st.error());
  const std::string from(oldText);
  const std::string to(next);
  Replacer replacer = [&](std::string_view path, std::string_view text) -> core::Result<PageEdit> {
    const int n = countOf(text, from);
    if (n == 0) return PageEdit{std::string(text), 0};
    std::string after = replaceEvery(text, from, to);
    // An error returned here ends ApplySite's computing phase, so one page that would break stops
    // the change for the whole site.
    if (core::Status st = rejectIncompleteHTML(path, after); !st.ok()) {
      return core::Error(fmt::format("{} 替换后结构损坏：{}", path, st.error().message()));
    }
    return PageEdit{std::move(after), n};
  };
  SiteApply applied = ApplySite(replacer, store);
  if (applied.err) {
    // An error together with finished pages means the writing phase failed partway, so those pages
    // are named; with none finished, the message says the site is unchanged.
    if (!applied.changes.empty()) {
      std::vector<std::string> written;
      for (const SiteChange& c : applied.changes) written.push_back(c.Path);
      return core::Error(
          fmt::format("{}。写入中途出错，已改的页：{}；其余未改", applied.err->message(), join(written, "、")));
    }
    return core::Error(fmt::format("{}。全站一页都没有改", applied.err->message()));
  }
  // No error and no changes means that the passage occurs nowhere, because differing old and new
  // texts alter any page with a hit.
  if (applied.changes.empty()) {
    return core::Error(advise::Text("网页和草稿里都没有找到这段原文，未改",
                                    "old 必须与页面逐字一致（含空格、引号、&nbsp; 等实体）。先在一页里 findline 查到原文再抄。"));
  }
  Replaced out;
  int total = 0;
  std::vector<std::string> entries;
  for (const SiteChange& c : applied.changes) {
    total += c.Count;
    entries.push_back(fmt::format("{}({})", c.Path, c.Count));
    out.paths.push_back(c.Path);
  }
  out.text = fmt::format("已替换 {} 页共 {} 处：{}", applied.changes.size(), total, join(entries, "、"));
  return out;
}

core::Result<std::string> replaceText(Env* e, std::string_view path, std::string_view oldText,
                                      std::string_view next, std::string_view all,
                                      const localfs::Store& store) {
  TEVAKO_RETURN_IF_ERROR(denySitePublish(e, path, "禁止修改网页目录下的已发布文件", &store));
  TEVAKO_RETURN_IF_ERROR(rejectUUIDSwap(e, oldText, next));
  TEVAKO_RETURN_IF_ERROR(guardOnePage(e, path));
  TEVAKO_ASSIGN_OR_RETURN(Replaced r, replaceLocalText(path, oldText, next, isOverwriteFlag(all), store));
  // Bookkeeping covers only the paths really written. Painting follows, and the commit comes last
  // so that it runs after any picture src has been written into the page.
  for (const std::string& p : r.paths) noteWroteHTML(e, p);
  dropDocs(e, r.paths);
  const std::string text = withPaint(e, std::move(r.text), r.paths, store);
  return commitHTMLWrite(e, r.paths, false, text, store);
}

core::Result<std::string> replaceAll(Env* e, std::string_view oldText, std::string_view next,
                                     const localfs::Store& store) {
  // Refused outright because a site-wide change would reach published pages; drafts can still be
  // edited one at a time with replacetext.
  if (e && ForbidsPublish(e)) {
    return policy::Reject("no_publish", "当前会话已设定不要发布。replaceall 会修改网页目录下的已发布文件",
                          "改用草稿目录下的 replacetext");
  }
  TEVAKO_RETURN_IF_ERROR(rejectUUIDSwap(e, oldText, next));
  TEVAKO_ASSIGN_OR_RETURN(Replaced r, replaceLocalText("*", oldText, next, true, store));
  const std::string text = withPaint(e, std::move(r.text), r.paths, store);
  return commitHTMLWrite(e, r.paths, false, text, store);
}

}  // namespace tevako::kernel::tool::files
