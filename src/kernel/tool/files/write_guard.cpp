/*
 * Checks a whole-file write before it happens and settles it afterwards. The guards return a
 * refusal with advice on what to do instead, writeExactPath does the store write, and landWrite
 * confirms the result and hands over to commitHTMLWrite, whose page checks can fail a call
 * although the file is already on disk. What one call leaves for the next is kept in the Env: the
 * call count, the last page written and the paths that failed. With a null Env the guards that
 * depend on it let the write through, while the checks on the content still apply.
 */
#include "kernel/tool/files/write_guard.h"

#include <algorithm>

#include <fmt/format.h>

#include "advise/advise.h"
#include "core/text.h"
#include "htmldom/complete.h"
#include "kernel/catalog/catalog.h"
#include "kernel/guard/compact.h"
#include "kernel/guard/errors.h"
#include "kernel/policy/reject.h"
#include "kernel/tool/consent.h"
#include "kernel/tool/files/paint.h"
#include "kernel/tool/page/html_file.h"
#include "kernel/tool/proof.h"
#include "localfs/paths.h"

namespace tevako::kernel::tool::files {

using core::text::trim;

const std::string_view kNodeEditSteps =
    "1) pagetree 或 findnode 看树；2) 只选 style、script、img 或某个 section/header 的编号（不要选 html/head/body）；3) 改一块用 readnode 再 replacenode（html 只写这一块标签）；4) 删一块用 deletenode，不要把 html 交空。改一句文案仍用 replacetext。禁止 writefile 覆盖大页。";

namespace {

// Texts that stand in for a body the model saw but was not given whole;
// written back, they would replace a real file with a note.
constexpr std::string_view kOmissionMarkers[] = {
    "正文略",         "函数参数略", "这一页已保存",       "阅读稿勿写回", "截断中间内容",
    "安全提示：文件过大", "已剥离内联", "未返回正文以免截断", "这是目录不是原文", "文件卡 ",
};

bool isNodeTool(std::string_view tool) { return tool == catalog::kReplaceNode; }

// A link inside the site may lead a draft path into the published pages:
// the gate looks at where the path resolves as well as at its spelling.
bool underPages(std::string_view path, const localfs::Store* store) {
  if (path.starts_with("网页/")) return true;
  if (!store) return false;
  auto site = store->site(path);
  return site.ok() && site->rel().starts_with("网页/");
}

}  // namespace

// The session's setting is asked first, so a path is resolved through the store only when
// publishing is forbidden. Without a store the spelling alone decides.
core::Status denySitePublish(Env* e, std::string_view path, std::string_view reason,
                             const localfs::Store* store) {
  if (!e) return {};
  if (ForbidsPublish(e) && underPages(path, store)) {
    return policy::Reject("no_publish", std::string("当前会话已设定不要发布。") + std::string(reason),
                          "只改草稿目录，或等用户明确允许发布");
  }
  return {};
}

core::Status guardWriteBudget(Env* e) {
  if (!e) return {};
  // The call is counted before the comparison and refused calls count as well. With a budget of 3,
  // calls 1 to 3 pass, and the fourth raises the counter to 4 and is refused, as is each one after
  // it.
  if (++e->WriteCalls > kWriteBudget) {
    return core::Error(advise::Text(fmt::format("本轮 writefile 已满 {} 次，停止空转", kWriteBudget),
                                    "交回修改计划或用户，不要再 writefile。"));
  }
  return {};
}

// A plain substring search over the whole text: a marker that real pages use in their prose would
// block their writes.
bool omittedBody(std::string_view text) {
  return std::any_of(std::begin(kOmissionMarkers), std::end(kOmissionMarkers),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

// Refuses a body that trims to nothing and one that holds an omission marker. The tool name only
// picks the advice, since replacenode takes its body in `html` and the write tools in `content`.
core::Status rejectBlankWrite(std::string_view tool, std::string_view text) {
  const std::string name(tool);
  if (trim(text).empty()) {
    if (isNodeTool(tool)) {
      return core::Error(advise::Text(
          "replacenode 的 html 不能空。原文件未改",
          std::string("不要复制历史上的「正文略」或只传 path。请先 readnode 再把那一块完整标签放进 html。") +
              std::string(kNodeEditSteps)));
    }
    return core::Error(advise::Text(name + " 必须带完整正文",
                                    "不要只传 path，不要复制历史上的 _saved。把完整 HTML 放进 content 再调用 " + name + "。"));
  }
  if (omittedBody(text)) {
    if (isNodeTool(tool)) {
      return core::Error(advise::Text(
          "html 参数是历史瘦身说明（正文略），不是节点原文。原文件未改",
          std::string("禁止复制上一轮 replacenode 的参数。请重新 readnode 取当前编号，把工具返回的那一块改完再写入 html，不要放进 content。") +
              std::string(kNodeEditSteps)));
    }
    return core::Error(advise::Text("这不是文件正文，是省略后的说明",
                                    "不要再 " + name + "。下一次必须把完整 HTML 放进 content。"));
  }
  return {};
}

core::Status rejectHugeWrite(std::string_view path, std::string_view text, bool isNew) {
  const bool page = page::isHTMLPath(path);
  // A new page may have any length. An existing page may have 30000 characters and any other file,
  // new or not, 8000; the limit itself still passes, so 8001 is the first refused length for a
  // non-page file.
  if (page && isNew) return {};
  const size_t limit = page ? 30000 : 8000;
  const size_t n = core::text::count(text);
  if (n <= limit) return {};
  return core::Error(advise::Text(
      fmt::format("正文约 {} 字，超过 {}，不能 writefile 整份覆盖", n, limit),
      "从已有文件变换用 exportfile（src 填工件或源路径，dest 填目标）；改一处用 replacetext / replacenode。不要把全文贴进 content。"));
}

core::Status rejectIncompleteHTML(std::string_view path, std::string_view text) {
  const std::string lower = core::text::lower(path);
  if (!lower.ends_with(".html") && !lower.ends_with(".htm")) return {};
  // Tested before the HTML check, so that a leftover note gets advice about notes and not a
  // complaint about its markup.
  if (omittedBody(text)) {
    return core::Error(advise::Text(
        fmt::format("「{}」提交的是阅读稿或省略说明，不是完整 HTML，未落盘", path),
        "已有页用 replacetext 或 replacenode；新建必须把完整 HTML 放进 content，禁止复制阅读稿。"));
  }
  core::Status check = htmldom::CheckWrite(text);
  if (!check.ok()) return check.error().wrap(fmt::format("写入「{}」未落盘。", path));
  return {};
}

// Holds only while WorkOnePage is set and a page has already landed. The same path may be written
// again: after 草稿/a.html, a second write to it passes and 草稿/b.html is refused. Files that are not
// HTML are not limited.
core::Status guardOnePage(const Env* e, std::string_view path) {
  if (!e || !e->WorkOnePage || !htmlPath(path) || e->WroteHTML.empty() || e->WroteHTML == path) return {};
  return core::Error(advise::Text(
      "本项待办只写一个网页（已写 " + e->WroteHTML + "）",
      "交回修改计划 donework，下一项再写 " + std::string(path) + "。不要在这一项里再 writefile 别的网页。"));
}

// Any other value, the empty one included, means no, so an unclear argument does not overwrite a
// file. Case and outer blanks do not matter: " TRUE " counts as yes.
bool isOverwriteFlag(std::string_view text) {
  const std::string v = core::text::lower(trim(text));
  return v == "1" || v == "yes" || v == "true" || v == "是" || v == "覆盖";
}

// A failed look-up ends the call here, whereas in writeFile it only tightens the size limit.
// Drafts are replaced without the flag; any other existing file needs it.
core::Result<std::string> writeExactPath(std::string_view path, std::string_view content, bool overwrite,
                                         const localfs::Store& store) {
  TEVAKO_ASSIGN_OR_RETURN(bool exists, store.Exists(path));
  if (exists && !localfs::IsDraft(path) && !overwrite) {
    return core::Error(fmt::format(
        "已有文件 {}，不会自动改到草稿。要覆盖原文件请 overwrite=true；要另存请把 path 改到草稿/", path));
  }
  TEVAKO_RETURN_IF_ERROR(store.Write(path, content));
  return std::string(path);
}

core::Result<size_t> confirmWritten(std::string_view path, std::string_view text, const localfs::Store& store) {
  auto file = store.Read(path);
  if (!file.ok()) return core::Error(fmt::format("写入后读不回 {}：{}", path, file.error().message()));
  const size_t onDisk = core::text::count(file->Content);
  // The contents are compared byte for byte; the character counts only serve the reply and the
  // message, where they can be equal although the texts differ.
  if (file->Content == text) return onDisk;
  return core::Error(fmt::format("写入 {} 后核对失败：提交 {} 字，磁盘 {} 字，正文不一致", path,
                                 core::text::count(text), onDisk));
}

void markWriteFail(Env* e, std::string_view path) {
  if (e) e->WriteFailPaths.insert(std::string(path));
}

void clearWriteFail(Env* e, std::string_view path) {
  if (e) e->WriteFailPaths.erase(std::string(path));
}

// Other files leave WroteHTML alone, so writing one between two pages does not lift the limit of
// guardOnePage.
void noteWroteHTML(Env* e, std::string_view path) {
  if (e && htmlPath(path)) e->WroteHTML = std::string(path);
}

// The first failure on a path keeps `err`, and a repeat gets the sharper text. A confirmed landing
// removes the mark, so a failure after it counts as a first one again.
core::Error writeFailError(const Env* e, std::string_view path, const core::Error& err) {
  if (!e || !e->WriteFailPaths.contains(std::string(path))) return err;
  return core::Error(advise::Text(std::string(path) + " 本轮已经写入失败过，不要再写这份省略说明",
                                  "把完整" + guard::BodyWord(path) + "放进 content 再试，或交回修改计划处理。"));
}

// Looks at the last path segment only: "x/Page.HTM" is a page, while "a.html/readme" is not,
// because its last segment has no dot.
bool htmlPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = core::text::lower(last.substr(dot));
  return ext == ".html" || ext == ".htm";
}

void dropDocs(const Env* e, const std::vector<std::string>& paths) {
  if (!e || !e->DropKnowledge) return;
  std::vector<std::string> docs;
  for (const std::string& p : paths) {
    std::string_view v = trim(p);
    while (!v.empty() && v.front() == '/') v.remove_prefix(1);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    // The slash belongs to the prefix, so "/文档/a.md" matches once its leading slash is stripped
    // and "文档2/a.md" does not.
    if (v == "文档" || v.starts_with("文档/")) docs.emplace_back(v);
  }
  if (!docs.empty()) e->DropKnowledge(docs);
}

// Gathers the problems of all the pages instead of stopping at the first, so one reply can list
// everything to change. Files that are not pages or cannot be read are passed over.
std::vector<std::string> finishHTMLWrite(const std::vector<std::string>& paths, bool palette,
                                         const localfs::Store& store) {
  std::vector<std::string> problems;
  for (const std::string& p : paths) {
    if (!page::isHTMLPath(p)) continue;
    auto file = store.Read(p);
    if (!file.ok()) continue;
    for (std::string& line : store.CheckPageWrite(p, file->Content, palette)) problems.push_back(std::move(line));
  }
  return problems;
}

// Carries guard::ErrWriteCheck, which sets it apart from a write that never landed. The normal
// reply comes first in the details, then the numbered problems.
core::Error unsoundWriteErr(std::string_view text, const std::vector<std::string>& problems) {
  std::string body;
  if (!trim(text).empty()) body += std::string(trim(text)) + "\n";
  body += "文件已经落盘，不是写入失败。写后校验未过，必须按下面调整后再写：\n";
  for (size_t i = 0; i < problems.size(); ++i) body += fmt::format("{}. {}\n", i + 1, problems[i]);
  body += "调整：先 writefile 写出各条里的期望路径；或改掉本页对应 href/src 后再 writefile 本页。不要原样重交这一页。本轮经验不计成功";
  return core::Error(guard::ErrWriteCheck, std::string(guard::ErrWriteCheck.text) + "。" + std::string(trim(body)));
}

core::Result<std::string> commitHTMLWrite(Env* e, const std::vector<std::string>& paths, bool palette,
                                          std::string_view text, const localfs::Store& store) {
  // Cleared before the checks, because the files have changed whether or not the checks pass.
  if (e && !paths.empty()) e->LastNodeID.clear();
  const std::vector<std::string> problems = finishHTMLWrite(paths, palette, store);
  if (!problems.empty()) return unsoundWriteErr(text, problems);
  // Reached only without problems: a page that fails its checks stays on disk but is not noted as
  // a change.
  noteLocalChange(e, paths);
  return std::string(text);
}

// The order matters. The text is confirmed before paintFile fills the image placeholders, since
// the file may differ from `text` afterwards, and the page checks run last so that they read the
// filled page. The failure mark goes as soon as the text is confirmed, even if those checks then
// fail the call.
core::Result<std::string> landWrite(Env* e, std::string_view path, std::string_view text, bool dropDoc,
                                    const std::function<std::string(size_t chars)>& reply,
                                    const localfs::Store& store) {
  core::Result<size_t> chars = confirmWritten(path, text, store);
  if (!chars.ok()) {
    markWriteFail(e, path);
    return chars.error();
  }
  clearWriteFail(e, path);
  noteWroteHTML(e, path);
  if (dropDoc) dropDocs(e, {std::string(path)});
  std::string out = reply(*chars);
  const std::string note(trim(paintFile(e, path, store)));
  if (!note.empty()) out += "\n" + note;
  return commitHTMLWrite(e, {std::string(path)}, true, out, store);
}

}  // namespace tevako::kernel::tool::files
