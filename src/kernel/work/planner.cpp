#include "kernel/work/planner.h"

#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/policy/reject.h"
#include "kernel/text/strings.h"
#include "kernel/work/lifecycle.h"
#include "kernel/work/workfile.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::work {

using namespace text;

namespace {

using text::contains;

constexpr std::string_view kEmptyPlan = "待办是空的，按「谁 | 做什么」每行一条";
constexpr std::string_view kReplaceInOneLine =
    "全站同一句替换写成一条 local | replaceall，不要在一条里点名多个文件逐页替换";
constexpr std::string_view kReplaceOverItems =
    "全站同一句替换写成一条 local | replaceall，不要拆成多页逐条替换";
constexpr size_t kQuotedLine = 80;

const core::Pattern kReplaceWords{R"(换成|替换成|替换为|改为|改成|→|->|=>|replaceall|replacetext)"};
const core::Pattern kPageCount{R"((\d+)\s*个\s*(?:\S{0,12}?)?(?:网页|页面|页|文件))"};
const core::Pattern kIndexRun{R"(^[\p{Nd}.)、）]+)"};
const core::Pattern kIDLike{R"(^[tT]\p{Nd}+$)"};

bool isLocalOrExec(std::string_view who) { return who == kWhoLocal || who == kWhoExec; }

// The strings of a JSON array whose elements are all strings; none when
// the text is no such array.
std::vector<std::string> stringArray(std::string_view text) {
  std::vector<std::string> out;
  auto j = core::json::parse(text);
  if (!j.ok() || !j->is_array()) return out;
  for (const auto& e : *j) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The lines of a JSON array of strings and {"who", "what"} objects; other
// elements are ignored.
std::vector<std::string> valueArray(std::string_view text) {
  std::vector<std::string> out;
  auto j = core::json::parse(text);
  if (!j.ok() || !j->is_array()) return out;
  for (const auto& e : *j) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
      continue;
    }
    if (!e.is_object()) continue;
    auto obj = core::json::ObjectReader::of(e);
    if (!obj.ok()) continue;
    const core::json::Json* who = obj->find("who");
    const core::json::Json* what = obj->find("what");
    if (!who || !what || !who->is_string() || !what->is_string()) continue;
    const std::string& w = who->get_ref<const std::string&>();
    const std::string& t = what->get_ref<const std::string&>();
    if (core::text::trim(w).empty() || core::text::trim(t).empty()) continue;
    out.push_back(w + " | " + t);
  }
  return out;
}

// A page count that does not read as an integer (too long) counts as 0.
int64_t pageCount(std::string_view digits) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return ec == std::errc() && end == digits.data() + digits.size() ? n : 0;
}

// The items one planner line gave, with the planner's own dependencies.
struct PlannedLine {
  std::vector<WorkItem> items;
  std::vector<std::string> deps;
};

// The dependencies of a line, moved from the planner's numbering (the n-th
// item line is "tn") to the final ids. A dependency on a line that was split
// names every item of it. One the planner's numbering does not know stays as
// written, unless a final item now carries that id: it would point at an item
// the planner never meant, so it is dropped.
std::vector<std::string> renumberDeps(const std::vector<std::string>& deps,
                                      const std::map<std::string, std::vector<std::string>>& byLine,
                                      const std::set<std::string>& finalIDs) {
  std::vector<std::string> out;
  for (const std::string& d : deps) {
    if (auto hit = byLine.find(d); hit != byLine.end()) {
      out.insert(out.end(), hit->second.begin(), hit->second.end());
    } else if (!finalIDs.count(d)) {
      out.push_back(d);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> splitWorkItemLines(std::string_view text) {
  if (auto lines = stringArray(text); !lines.empty()) return lines;
  if (text.starts_with("[")) {
    if (auto lines = stringArray(text::replaceAll(text, "'", "\"")); !lines.empty()) return lines;
  }
  if (auto lines = valueArray(text); !lines.empty()) return lines;
  return text::split(text, "\n");
}

std::vector<std::string> mergeWorkMetaLines(std::vector<std::string> lines) {
  std::vector<std::string> out;
  for (std::string& line : lines) {
    std::string_view t = core::text::trim(line);
    std::string low = core::text::lower(t);
    bool continuation = (low.starts_with("after:") || low.starts_with("after：")) && !contains(t, "|") &&
                        !contains(t, "｜");
    if (continuation && !out.empty()) {
      std::string& prev = out.back();
      prev = std::string(text::trimSetRight(prev, U" \t")) + " | " + std::string(t);
      continue;
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string trimWorkIndex(std::string_view text) {
  if (auto m = core::find(kIndexRun, text)) text.remove_prefix((*m)[0].size());
  return text::trimmed(text);
}

std::optional<WorkLineSplit> splitWorkLine(std::string_view text) {
  for (std::string_view sep : {" | ", "|", "｜", "\t"}) {
    size_t at = text.find(sep);
    if (at == std::string_view::npos || at == 0) continue;
    return WorkLineSplit{text::trimmed(text.substr(0, at)), text::trimmed(text.substr(at + sep.size()))};
  }
  return std::nullopt;
}

bool workIDLike(std::string_view text) { return core::fullMatch(kIDLike, core::text::trim(text)); }

core::Status rejectSiteSweep(std::string_view who, std::string_view what) {
  if (!isLocalOrExec(who)) return core::okStatus();
  std::string low = core::text::lower(what);
  bool sweep = contains(low, catalog::kFindText);
  for (std::string_view w : {"扫全站", "全站查找", "逐页查找", "全站搜索"}) sweep = sweep || contains(what, w);
  if (!sweep || contains(low, catalog::kReplaceAll) || !firstPagePath(what).empty()) return core::okStatus();
  return policy::Reject("site_sweep", "禁止无路径的全站查找",
                        "全站同一句写成一条 local | replaceall；要逐页核对则每页一行并写明路径");
}

std::string sameReplacementKey(std::string_view what) {
  if (!core::partialMatch(kReplaceWords, what) && !core::partialMatch(kReplaceWords, core::text::lower(what))) {
    return "";
  }
  return text::join(text::fields(replacePagePaths(what, " ")), " ");
}

core::Result<std::vector<WorkItem>> splitWorkWhat(std::string_view who, std::string_view what) {
  std::vector<WorkItem> items;
  auto newItem = [&](std::string text) {
    WorkItem it;
    it.Who = who;
    it.What = std::move(text);
    it.Status = kStatusPending;
    items.push_back(std::move(it));
  };
  // A page named twice (in the task and again in its targets segment, say)
  // is one page: splitting on the repeat tore one task into two identical
  // "写 <page>" items and lost what was to be done.
  std::vector<std::string> paths;
  for (const std::string& p : pagePaths(what)) appendUniqueStr(paths, p);
  if (paths.size() >= 2) {
    if (!sameReplacementKey(what).empty()) return core::Error(std::string(kReplaceInOneLine));
    for (const std::string& p : paths) newItem("写 " + p);
    return items;
  }
  if (auto m = core::find(kPageCount, what)) {
    int64_t n = pageCount((*m)[1]);
    if (n >= 3) {
      return core::Error(
          fmt::format("每条待办只对应一个文件。把 {} 页拆成 {} 行，例如：local | 写 草稿/方案中心/文件名.html", n, n));
    }
  }
  newItem(core::text::cut(what, kMaxPlanWhat));
  return items;
}

core::Status rejectSameReplacement(const std::vector<WorkItem>& items) {
  std::set<std::string> seen;
  for (const WorkItem& it : items) {
    if (!isLocalOrExec(it.Who)) continue;
    std::string key = sameReplacementKey(it.What);
    if (key.empty()) continue;
    if (!seen.insert(key).second) return core::Error(std::string(kReplaceOverItems));
  }
  return core::okStatus();
}

core::Result<WorkList> ParseWorkItems(std::string_view text) {
  std::string_view body = core::text::trim(text);
  if (body.empty()) return core::Error(std::string(kEmptyPlan));

  std::vector<PlannedLine> planned;
  size_t total = 0;
  for (const std::string& raw : mergeWorkMetaLines(splitWorkItemLines(body))) {
    std::string cleaned = cleanWorkLine(raw);
    if (cleaned.empty()) continue;
    std::string line = trimWorkIndex(cleaned);
    auto split = splitWorkLine(line);
    if (!split) return core::Error(fmt::format("这一行不是「谁 | 做什么」：{}", core::text::cut(line, kQuotedLine)));
    // An id column in front of the executor is dropped: items are numbered
    // by position below.
    if (workIDLike(split->left)) {
      if (auto again = splitWorkLine(split->right)) split = std::move(again);
    }
    TEVAKO_ASSIGN_OR_RETURN(std::string who, NormalizeWorkWho(split->left));
    std::string what = cleanWorkLine(split->right);
    if (what.empty()) return core::Error(fmt::format("{} 这一条没有写做什么", who));
    TEVAKO_RETURN_IF_ERROR(rejectSiteSweep(who, what));
    TEVAKO_ASSIGN_OR_RETURN(std::vector<WorkItem> items, splitWorkWhat(who, what));

    PlannedLine pl;
    // Taken from the whole task, before its segments are read.
    pl.deps = extractDepends(what);
    for (WorkItem& it : items) {
      extractWorkMeta(it);
      EnrichItemFromWhat(it);
    }
    pl.items = std::move(items);
    total += pl.items.size();
    if (total > kMaxPlanItems) return core::Error(fmt::format("待办最多 {} 条", kMaxPlanItems));
    planned.push_back(std::move(pl));
  }
  if (total == 0) return core::Error(std::string(kEmptyPlan));

  // Every item is numbered by its position; the planner numbered its lines.
  std::map<std::string, std::vector<std::string>> byLine;
  std::set<std::string> finalIDs;
  size_t n = 0;
  for (size_t k = 0; k < planned.size(); ++k) {
    auto& ids = byLine["t" + std::to_string(k + 1)];
    for (WorkItem& it : planned[k].items) {
      it.ID = "t" + std::to_string(++n);
      ids.push_back(it.ID);
      finalIDs.insert(it.ID);
    }
  }
  WorkList list;
  list.Items.reserve(total);
  for (PlannedLine& pl : planned) {
    std::vector<std::string> deps = renumberDeps(pl.deps, byLine, finalIDs);
    for (WorkItem& it : pl.items) {
      if (!deps.empty()) it.DependsOn = deps;
      list.Items.push_back(std::move(it));
    }
  }
  TEVAKO_RETURN_IF_ERROR(rejectSameReplacement(list.Items));
  list.SanitizeDAG();
  return list;
}

SiblingDeps DropSiblingDeps(const WorkList& list) {
  if (list.Items.empty()) return {list, "清单是空的，没有依赖可去掉。", false};
  WorkList out = list;
  std::vector<std::string> dropped;
  for (WorkItem& it : out.Items) {
    std::vector<std::string> kept;
    for (const std::string& d : it.DependsOn) {
      const WorkItem* dep = list.byID(d);
      if (dep && !sameWorkTarget(*dep, it)) {
        dropped.push_back(d + "→" + it.ID);
      } else {
        kept.push_back(d);
      }
    }
    it.DependsOn = std::move(kept);
  }
  if (dropped.empty()) return {std::move(out), "没有发现可去掉的同构依赖，清单未变。", false};
  out.SanitizeDAG();
  return {std::move(out),
          "已去掉同构但目标文件不同的依赖：" + text::join(dropped, "、") + "；同一文件的先后改写仍保留依赖。", true};
}

}  // namespace tevako::kernel::work
