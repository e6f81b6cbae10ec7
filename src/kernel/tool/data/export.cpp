/*
 * Produces one stored file from another, or splices a file into a draft, and returns only a short
 * confirmation. exportFile reads the arguments and branches: embed goes to embedFile with its own
 * destination rules, while other calls read the source, let inferExport settle a mode and let
 * applyExport convert the text. Both branches finish their checks and conversions before writing,
 * then register the written path with the work item. The JSON helpers take plain text and touch no
 * files.
 */
#include "kernel/tool/data/export.h"

#include <algorithm>
#include <set>

#include "advise/advise.h"
#include "core/json.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/tool/data/read.h"
#include "kernel/tool/data/render.h"
#include "kernel/tool/file_card.h"
#include "kernel/tool/files/replace.h"
#include "kernel/tool/files/write_guard.h"
#include "kernel/tool/list_page.h"
#include "kernel/tool/proof.h"
#include "kernel/tool/refs.h"

namespace tevako::kernel::tool::data {

namespace json = core::json;
using core::Error;

namespace {

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

Error refuse(std::string_view problem, std::string_view fix) { return Error(advise::Text(problem, fix)); }

bool startsWith(std::string_view s, std::string_view p) { return core::path::startsWith(s, p); }

// The elements of the list that parseListPage finds, read from the same
// text with number literals kept.
const json::Value::Array* listItems(const json::Value& top, std::string_view where) {
  // An unknown label or a value that is not an array ends as nullptr. The result points into top,
  // so the parsed value must outlive it.
  const json::Value* v = nullptr;
  if (where == "root") {
    v = &top;
  } else if (where == "list") {
    v = top.find("list");
  } else if (where == "data") {
    v = top.find("data");
  } else if (where == "data.list") {
    if (const json::Value* d = top.find("data")) v = d->find("list");
  }
  return v != nullptr && v->isArray() ? &v->asArray() : nullptr;
}

}  // namespace

std::string inferExport(std::string_view dest, std::string_view as, std::string_view content) {
  // An explicit mode wins without a look at the content, so as=json on plain text fails later, in
  // exportJSON. Other values fall through to the guess below.
  if (as == "copy" || as == "json" || as == "table") return std::string(as);
  std::string_view trimmedContent = core::text::trim(content);
  const bool isJSON = !trimmedContent.empty() && json::parseValue(trimmedContent).ok();
  const std::string ext = lowerExt(dest);
  // The extension alone is not enough: Markdown text sent to a .md file is not JSON and is copied,
  // while a JSON list sent there becomes a table.
  if (ext == ".md" && isJSON) return "table";
  if (ext == ".json" && isJSON) return "json";
  return "copy";
}

core::Result<std::string> exportJSON(std::string_view content) {
  auto v = json::parseValue(core::text::trim(content));
  if (!v.ok()) return Error("源文件不是 JSON，无法按 json 写出");
  return json::writeIndented(sortedValue(*v)) + "\n";
}

core::Result<std::string> jsonToMarkdown(std::string_view content) {
  std::string_view text = core::text::trim(content);
  auto v = json::parseValue(text);
  if (!v.ok()) return Error("源文件不是 JSON 列表，无法转成表。改 as=copy 或 as=json");
  auto page = parseListPage(text);
  const json::Value::Array* items = page ? listItems(*v, page->Where) : nullptr;
  // JSON without a recognised list is still a success: the whole value is written as a fenced
  // block instead of a table.
  if (items == nullptr) {
    return "```json\n" + json::writeIndented(sortedValue(*v)) + "\n```\n";
  }
  // The columns are the union of the keys of all objects, and the set makes their order
  // independent of the input. For [{"b":1},{"a":2}] the columns are a, b; the first row is blank
  // under a and the second blank under b.
  std::set<std::string> keys;
  std::vector<const json::Value*> objects;
  for (const auto& item : *items) {
    // Items that are not objects get no row, so a list of plain numbers ends in the placeholder
    // table below, as does a list of empty objects.
    if (!item.isObject()) continue;
    objects.push_back(&item);
    for (const auto& [k, _] : item.asObject()) keys.insert(k);
  }
  if (objects.empty() || keys.empty()) return std::string("| 项 |\n| --- |\n| （空列表） |\n");
  std::string out = "|";
  for (const auto& k : keys) out += " " + escapeMDCell(k) + " |";
  out += "\n|";
  for (size_t i = 0; i < keys.size(); ++i) out += " --- |";
  out += "\n";
  for (const json::Value* obj : objects) {
    out += "|";
    for (const auto& k : keys) {
      const json::Value* cell = obj->find(k);
      out += " " + escapeMDCell(cell == nullptr ? std::string() : stringifyAny(*cell)) + " |";
    }
    out += "\n";
  }
  return out;
}

// Whatever is neither "json" nor "table" passes through unchanged, and that is how "copy" works.
core::Result<std::string> applyExport(std::string_view mode, std::string_view content) {
  if (mode == "json") return exportJSON(content);
  if (mode == "table") return jsonToMarkdown(content);
  return std::string(content);
}

core::Result<std::string> embedDest(std::string_view dest) {
  const std::string_view fixH = "as=embed 的 dest 必须是已存在的草稿/ 下 html 或 md，不能写网页/ 和正式页";
  std::string_view d = core::text::trim(dest);
  if (d.find(':') != std::string_view::npos || startsWith(d, "/") || startsWith(d, "\\")) {
    return refuse("exportfile 拒绝绝对路径", fixH);
  }
  std::string clean = core::path::clean(d);
  if (clean == "." || clean == ".." || startsWith(clean, "../")) {
    return refuse("exportfile 拒绝跳出站点的路径", "as=embed 的 dest 必须是已存在的草稿/ 下 html 或 md");
  }
  if (clean == "网页" || startsWith(clean, "网页/")) return refuse("不能写网页/ 和正式页，未改 " + clean, fixH);
  // Lowercasing serves only the extension test, so "草稿/A.HTML" is accepted and comes back in its
  // original case.
  std::string lower = core::text::lowerAscii(clean);
  const bool page = lower.ends_with(".html") || lower.ends_with(".htm");
  if (startsWith(clean, "草稿/") && (page || lower.ends_with(".md"))) return clean;
  // Reached for pages outside the draft folder; it only chooses a more fitting message than the
  // general refusal that follows.
  if (page) return refuse("不能写网页/ 和正式页，未改 " + clean, fixH);
  return refuse("不能写到草稿以外的路径，未改 " + clean, fixH);
}

core::Result<std::string> embedFile(Env* e, std::string_view src, std::string_view dest, std::string_view marker,
                                    const localfs::Store& st) {
  auto target = embedDest(dest);
  if (!target.ok()) return target.error();
  const std::string path = *target;
  // Trimming is used only to detect a blank marker. The search below takes the marker as given, so
  // its leading and trailing blanks must match the draft too.
  if (core::text::trim(marker).empty()) {
    return refuse("as=embed 要带 marker", "marker 填草稿里只出现一次的那段原文，程序把它整段换成 src 正文");
  }
  auto source = st.Read(src);
  if (!source.ok()) return Error("读源文件失败：" + source.error().message());
  auto draft = st.Read(path);
  if (!draft.ok()) return refuse("找不到草稿 " + path + "，未改", "dest 必须是草稿/ 下已经存在的 html 或 md");
  const std::string& text = draft->Content;
  size_t count = 0;
  size_t at = std::string::npos;
  // Each search resumes after the previous hit, so overlapping matches are not counted: "aa"
  // occurs once in "aaa". The blank check above is also what lets this loop end, since an empty
  // marker would match at the same position forever.
  for (size_t pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + marker.size())) {
    if (count == 0) at = pos;
    ++count;
  }
  if (count == 0) {
    return refuse("marker 在 " + path + " 里没有出现，未改", "marker 必须与草稿逐字一致，且只出现一次。先 findline 核对原文。");
  }
  if (count > 1) {
    return refuse("marker 在 " + path + " 里出现 " + std::to_string(count) + " 次，未改。命中行：" +
                      files::hitLines(text, marker),
                  "把 marker 加长到只出现一次。出现多次时文件不会改。");
  }
  const std::string& body = source->Content;
  // Only the marker's bytes are replaced; at is a byte offset, and exactly one hit is guaranteed
  // by the two refusals above.
  std::string next = text.substr(0, at) + body + text.substr(at + marker.size());
  // Lines count from 1, so a marker on the first line gives 1. The old text can be used because
  // nothing before at changes.
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  // The result is built in memory first so that a structure failure leaves the draft as it was.
  // The fragment check runs only if the whole page passed, and Markdown drafts skip both.
  if (files::htmlPath(path)) {
    core::Status whole = files::rejectIncompleteHTML(path, next);
    if (whole.ok()) whole = files::checkReplaceFragment(path, marker, body);
    if (!whole.ok()) return Error("嵌入后 HTML 结构损坏：" + whole.error().message() + "。未改文件");
  }
  TEVAKO_RETURN_IF_ERROR(st.Write(path, next));
  // Registration with the work item waits for this confirmation, not just for the write to return.
  auto back = files::confirmWritten(path, next, st);
  if (!back.ok()) return back.error();
  noteWorkPaths(e, {path});
  addWorkRef(e, "file:" + path);
  return "已嵌入\nsrc：" + std::string(src) + "\ndest：" + path + "\n标记所在行：" + std::to_string(line);
}

core::Result<std::string> exportFile(Env* e, const localfs::Store& st, const std::vector<std::string>& args) {
  auto arg = [&](size_t i) -> std::string_view { return i < args.size() ? std::string_view(args[i]) : std::string_view(); };
  const std::string src = trimmed(arg(0));
  const std::string dest = trimmed(arg(1));
  // Lowercased because the mode comparisons are exact, so "JSON" works like "json". The marker
  // below is deliberately passed on untrimmed for embedFile's literal search.
  const std::string as = core::text::lower(core::text::trim(arg(2)));
  const std::string_view marker = arg(3);
  if (src.empty() || dest.empty()) {
    return refuse("exportfile 要带 src 和 dest", "src 填已有文件（含工件路径），dest 填要写出的相对路径");
  }
  if (src == dest) return Error("src 和 dest 不能是同一路径");
  // Embedding leaves before the publish check because embedDest applies its own, narrower rule: an
  // html or md file under the draft folder.
  if (as == "embed") return embedFile(e, src, dest, marker, st);
  TEVAKO_RETURN_IF_ERROR(files::denySitePublish(e, dest, "导出的文件不要写到网页目录，请保留在草稿"));
  auto source = st.Read(src);
  if (!source.ok()) return Error("读源文件失败：" + source.error().message());
  const std::string mode = inferExport(dest, as, source->Content);
  auto out = applyExport(mode, source->Content);
  if (!out.ok()) return out.error();
  auto written = files::writeExactPath(dest, *out, true, st);
  if (!written.ok()) return written.error();
  // The path returned by the writer is recorded and reported, rather than dest as the caller typed
  // it.
  noteWorkPaths(e, {*written});
  addWorkRef(e, "file:" + *written);
  // The length is that of the converted text, so it can differ from the source's length.
  return "已从 " + src + " 以 " + mode + " 写出 " + *written + "，共 " + std::to_string(core::text::count(*out)) +
         " 字。完整内容在磁盘，不要把全文再 readfile / writefile。";
}

}  // namespace tevako::kernel::tool::data
