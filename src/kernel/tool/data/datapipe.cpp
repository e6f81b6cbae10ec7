/*
 * Takes a table from a local file or an outside list, reshapes it in memory, writes it out and
 * answers with counts instead of rows. dataPipe settles the source and checks the arguments first,
 * then loads one pipeTable and sends it through fill, filter, distinct, sort, group and select
 * before rendering. That order shapes the result, because each step sees what the previous one
 * left. pipeCounts is filled in at fixed points along the way, so moving a count changes what the
 * card reports. Failures return early, and the work item learns of the new file only once the
 * write has succeeded.
 */
#include "kernel/tool/data/datapipe.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "advise/advise.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/tool/data/ops.h"
#include "kernel/tool/data/pull.h"
#include "kernel/tool/data/render.h"
#include "kernel/tool/proof.h"
#include "kernel/tool/refs.h"
#include "kernel/tool/work.h"

namespace tevako::kernel::tool::data {

using core::Error;

namespace {

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

Error refuse(std::string_view problem, std::string_view fix) { return Error(advise::Text(problem, fix)); }

bool startsWith(std::string_view s, std::string_view p) { return core::path::startsWith(s, p); }

// Keeps the first row of each value of `col` (compared as the cells stand);
// returns how many rows went.
size_t dropRepeats(pipeRows& rows, std::string_view col) {
  // The set owns copies of the cell texts, so moving a row into kept does not disturb the
  // comparison. Cells are not trimmed here: "a" and "a " are two values, while rows whose cell is
  // empty text share one value and only the first of them stays.
  std::unordered_set<std::string> seen;
  pipeRows kept;
  kept.reserve(rows.size());
  for (auto& r : rows) {
    if (seen.insert(r.at(col)).second) kept.push_back(std::move(r));
  }
  // Moving elements out does not shrink rows, so its size is still the original count here; this
  // must run before the assignment below.
  size_t dropped = rows.size() - kept.size();
  rows = std::move(kept);
  return dropped;
}

// Existing columns keep their places and new ones follow in order of arrival: a, b joined with b,
// c gives a, b, c. Only the header is merged; the caller appends the rows itself.
void appendCols(pipeCols& cols, const pipeCols& more) {
  std::set<std::string, std::less<>> have(cols.begin(), cols.end());
  for (const auto& c : more) {
    if (have.insert(c).second) cols.push_back(c);
  }
}

}  // namespace

bool pipeSrcIsPrior(std::string_view src) { return src == "上一项" || core::text::lowerAscii(src) == "prior"; }

std::string pipeWorkFile(std::string_view ref) {
  std::string_view s = core::text::trim(ref);
  // dataPipe records its own output as "file:" plus the path, so the prefix has to come off before
  // the path tests. A colon still present afterwards marks some other kind of reference, which
  // yields "".
  if (startsWith(s, "file:")) s = core::text::trim(s.substr(5));
  if (s.empty() || s.find(':') != std::string_view::npos || startsWith(s, "/") || startsWith(s, "../")) return "";
  std::string clean = core::path::clean(s);
  if (startsWith(clean, "草稿/") || startsWith(clean, "工件/")) return clean;
  return "";
}

std::vector<std::string> pipeWorkFiles(const Env* e) {
  work::WorkItem item = CurrentWork(e);
  std::vector<std::string> out;
  // Order matters here: dataPipe takes the first path as src and appends the others after it. The
  // linear search drops repeats without disturbing that order, comparing paths in their cleaned
  // spelling.
  auto take = [&](const std::vector<std::string>& refs) {
    for (const auto& r : refs) {
      std::string p = pipeWorkFile(r);
      if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    }
  };
  take(item.Inputs);
  take(item.Refs);
  return out;
}

std::vector<std::string> splitPipeMore(std::string_view more) { return splitPipeList(more); }

core::Result<std::string> pipeDest(std::string_view dest) {
  std::string_view d = core::text::trim(dest);
  if (d.empty()) return refuse("datapipe 缺少 dest", "dest 填草稿/ 或 工件/ 下的相对路径，例如 草稿/表.md");
  // Tested on the text before cleaning; a colon anywhere is enough to refuse, which covers drive
  // letters and web addresses alike.
  if (d.find(':') != std::string_view::npos || startsWith(d, "/") || startsWith(d, "\\")) {
    return refuse("datapipe 拒绝绝对路径", "dest 只能是草稿/ 或 工件/ 下的相对路径，不能写正式网页");
  }
  std::string clean = core::path::clean(d);
  if (clean == "." || clean == ".." || startsWith(clean, "../")) {
    return refuse("datapipe 拒绝跳出站点的路径", "dest 只能是草稿/ 或 工件/ 下的相对路径");
  }
  // The bare folder names need their own test because the prefix checks below look for a trailing
  // slash and would report them as some other directory.
  if (clean == "草稿" || clean == "工件" || clean.back() == '/') {
    return refuse("dest 必须是文件而不是目录", "例如 草稿/表.md 或 工件/表.json");
  }
  if (startsWith(clean, "草稿/") || startsWith(clean, "工件/")) {
    std::string last = clean.substr(clean.rfind('/') + 1);
    if (last == "." || last == ".." || core::text::trim(last).empty()) return refuse("dest 缺少文件名", "例如 草稿/表.md");
    return clean;
  }
  // Both outcomes below refuse; the page test only picks the message, so that a caller aiming at a
  // web page is pointed to the page tools.
  std::string lower = core::text::lowerAscii(clean);
  bool page = startsWith(clean, "网页/") || lower.ends_with(".html") || lower.ends_with(".htm");
  if (page) {
    return refuse("datapipe 拒绝写入 " + clean,
                  "正式网页不能由 datapipe 写入。dest 只能是草稿/ 或 工件/ 下的相对路径，正式页用现有改页工具");
  }
  return refuse("datapipe 拒绝写入 " + clean, "本期只允许写到草稿/ 或 工件/，不能写到其它目录");
}

std::string pipeClipKey(std::string_view key) {
  std::string_view k = core::text::trim(key);
  // A key of exactly 80 is returned whole; at 81 the first 80 remain and "…" is added.
  if (core::text::count(k) <= 80) return std::string(k);
  return core::text::prefix(k, 80) + "…";
}

std::string pipeFailText(const std::vector<std::string>& keys) {
  if (keys.empty()) return "无";
  std::string out;
  for (size_t i = 0; i < keys.size() && i < 10; ++i) {
    if (i > 0) out += "、";
    out += pipeClipKey(keys[i]);
  }
  // The number is the total, not the remainder: twelve failed keys print ten of them followed by "
  // 等12个".
  if (keys.size() > 10) out += " 等" + std::to_string(keys.size()) + "个";
  return out;
}

std::string pipeCard(std::string_view source, const pipeCounts& n, const pipeCols& cols, std::string_view sparse,
                     std::string_view dest) {
  std::string fields;
  for (const auto& c : cols) {
    if (!fields.empty()) fields += "、";
    fields += c;
  }
  if (cols.empty()) fields = "无";
  std::string out = "结果卡\n";
  out += "来源：" + std::string(source) + "\n";
  out += "来源条数：" + std::to_string(n.source) + "\n";
  out += "合并前条数：" + std::to_string(n.beforeMerge) + "\n";
  out += "输出条数：" + std::to_string(n.output) + "\n";
  out += "列表条数：" + std::to_string(n.listRows) + "\n";
  out += "补详情条数：" + std::to_string(n.filled) + "\n";
  out += "补失败：" + pipeFailText(n.failed) + "\n";
  out += "去重掉的条数：" + std::to_string(n.dupes) + "\n";
  out += "字段：" + fields + "\n";
  out += "空值较多：" + std::string(sparse) + "\n";
  out += "写出：" + std::string(dest) + "\n";
  out += "完整内容在磁盘。批量变换已由 datapipe 完成，不要逐条读写，也不要把全文再读进对话。";
  return out;
}

core::Result<std::string> dataPipe(Env* e, const localfs::Store& st, const std::vector<std::string>& args) {
  // Missing trailing arguments read as empty text, so a short args vector is valid. The views
  // point into args, which must stay unchanged during the call.
  auto arg = [&](size_t i) -> std::string_view { return i < args.size() ? std::string_view(args[i]) : std::string_view(); };
  std::string src = trimmed(arg(0));
  const std::string_view select = arg(1);
  const std::string_view where = arg(2);
  const std::string group = trimmed(arg(3));
  const std::string_view sort = arg(4);
  const std::string_view as = arg(5);
  const std::string_view dest = arg(6);
  const std::string list = trimmed(arg(7));
  const std::string_view listArgs = arg(8);
  const std::string fill = trimmed(arg(9));
  const std::string key = trimmed(arg(10));
  const std::string_view fillFields = arg(11);
  std::string more = trimmed(arg(12));
  const std::string distinct = trimmed(arg(13));

  // Clearing src makes the marker behave just like an empty src, so the work item's files are used
  // below. Together with list it simply disappears and causes no src/list conflict.
  if (pipeSrcIsPrior(src)) src.clear();
  if (src.empty() && list.empty()) {
    auto files = pipeWorkFiles(e);
    if (!files.empty()) {
      src = files[0];
      if (files.size() > 1) {
        // The remaining work files go ahead of the caller's own more: files A, B, C with more "D"
        // become src A and more "B,C,D".
        std::string joined;
        for (size_t i = 1; i < files.size(); ++i) {
          if (!joined.empty()) joined += ",";
          joined += files[i];
        }
        if (!core::text::trim(more).empty()) joined += "," + more;
        more = joined;
      }
    }
  }
  // The fallback above fills more only when list is empty, so this conflict can come only from
  // what the caller wrote. The checks down to the missing-source refusal depend on running after
  // that fallback.
  if (!more.empty() && !list.empty()) {
    return refuse("list 和 more 不能同时填", "外部列表用 list。本地多文件合并用 src，再把其它相对路径用逗号写进 more");
  }
  if (!more.empty() && src.empty()) {
    return refuse("more 需要已有 src", "more 只在已有本地 src 时把其它文件追加到后面，不能单独使用，也不能和 list 一起用");
  }
  if (!src.empty() && !list.empty()) return refuse("src 和 list 只能填一个", "本地表用 src，外部列表用 list");
  if (src.empty() && list.empty()) {
    return refuse("datapipe 缺少 src", "src 填本地 JSON、CSV、Markdown 表或 HTML 表的相对路径，或改用 list 拉 MCP 列表");
  }
  auto cleanDest = pipeDest(dest);
  if (!cleanDest.ok()) return cleanDest.error();
  const std::string out = *cleanDest;
  if (list.empty() && src == out) return refuse("src 和 dest 不能是同一路径", "dest 另选草稿/ 或 工件/ 下的文件");
  // Format, filter and sort are parsed before anything is loaded, so a mistyped argument fails
  // without a list pull or a file read.
  auto format = inferPipeAs(out, as);
  if (!format.ok()) return format.error();
  auto whereSpec = parsePipeWhere(where);
  if (!whereSpec.ok()) return whereSpec.error();
  auto sortSpec = parsePipeSort(sort);
  if (!sortSpec.ok()) return sortSpec.error();

  pipeCounts n;
  pipeTable t;
  std::string source;
  if (!list.empty()) {
    auto pulled = pipePullList(e, list, listArgs);
    if (!pulled.ok()) return pulled.error();
    t = std::move(*pulled);
    // Counted before repeats are dropped: 120 pulled rows with 5 repeated keys report 120 here, 5
    // as dupes and 115 as source. A key that is not among the columns skips the removal without an
    // error.
    n.listRows = n.beforeMerge = t.rows.size();
    if (!key.empty() && hasCol(t.cols, key)) n.dupes += dropRepeats(t.rows, key);
    source = list;
  } else {
    auto file = st.Read(src);
    if (!file.ok()) return Error("读源文件失败：" + file.error().message());
    auto parsed = parsePipeSource(src, file->Content);
    if (!parsed.ok()) return parsed.error();
    t = std::move(*parsed);
    // Only the rows of src are counted here, while n.source is taken after the merge: 30 rows plus
    // an extra file of 20 give 30 and 50.
    n.beforeMerge = t.rows.size();
    // One unreadable or unparsable extra file fails the whole call. Rows repeated across files
    // stay unless distinct is set.
    for (const auto& path : splitPipeMore(more)) {
      auto extra = st.Read(path);
      if (!extra.ok()) return Error("读补充文件 " + path + " 失败：" + extra.error().message());
      auto table = parsePipeSource(path, extra->Content);
      if (!table.ok()) return Error("补充文件 " + path + "：" + table.error().message());
      appendCols(t.cols, table->cols);
      for (auto& r : table->rows) t.rows.push_back(std::move(r));
    }
    source = src;
  }
  n.source = t.rows.size();

  // Filling comes first so that where, distinct, sort and group can use the filled fields. The
  // column list returned by the fill replaces t.cols, which the later column checks consult.
  if (!fill.empty()) {
    auto filled = pipeFill(e, t.rows, t.cols, fill, key, splitPipeCols(fillFields));
    if (!filled.ok()) return filled.error();
    n.filled = filled->filled;
    n.failed = std::move(filled->failed);
    t.cols = std::move(filled->cols);
  }
  // An empty where parses to an empty optional and leaves the rows alone; the second star unwraps
  // the condition itself.
  if (*whereSpec) t.rows = pipeFilter(std::move(t.rows), **whereSpec);
  if (!distinct.empty()) {
    if (!hasCol(t.cols, distinct)) return refuse("没有去重列 " + distinct, "distinct 填表头里已有的列名。不需要去重就留空");
    // Added to the count, since a pulled list may already have lost rows by key. Running after the
    // filter and before the sort, it keeps the first matching row in load order, not in sorted
    // order.
    n.dupes += dropRepeats(t.rows, distinct);
  }
  // Sorting before grouping decides the order of the groups and of the values joined inside them,
  // because pipeGroup keeps first appearance. The sort column is therefore looked up in the
  // ungrouped table.
  if (!sortSpec->col.empty()) {
    if (!hasCol(t.cols, sortSpec->col)) return refuse("没有排序列 " + sortSpec->col, "sort 填表头里已有的列名");
    pipeSort(t.rows, sortSpec->col, sortSpec->desc);
  }
  if (!group.empty()) {
    if (!hasCol(t.cols, group)) return refuse("没有分组列 " + group, "group 填表头里已有的列名");
    t = pipeGroup(t.rows, t.cols, group);
  }
  // Selection only picks column names; the rows keep their other cells, and rendering follows
  // outCols.
  pipeCols outCols = pipeSelect(t.cols, splitPipeCols(select), group);
  auto text = renderPipe(*format, outCols, t.rows);
  if (!text.ok()) return text.error();
  // After grouping this counts groups, not the rows that went into them.
  n.output = t.rows.size();
  TEVAKO_RETURN_IF_ERROR(st.Write(out, *text));
  noteWorkPaths(e, {out});
  addWorkRef(e, "file:" + out);
  return pipeCard(source, n, outCols, pipeSparse(outCols, t.rows), out);
}

}  // namespace tevako::kernel::tool::data
