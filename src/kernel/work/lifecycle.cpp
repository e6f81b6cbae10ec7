/*
 * Moves work items and lists from one step to the next. It fills an item's missing goal and
 * targets from its task text, picks a phase from role and current item, shortens a finished batch
 * to a summary line, and lets a user's reply release items awaiting confirmation. The functions
 * keep no state between calls; only EnrichItemFromWhat changes its argument.
 */
#include "kernel/work/lifecycle.h"

#include "core/text.h"
#include "kernel/llm/refs.h"
#include "kernel/text/intent.h"
#include "kernel/text/strings.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::work {

using namespace text;

void EnrichItemFromWhat(WorkItem& item) {
  if (core::text::trim(item.Goal).empty()) item.Goal = item.What;
  if (core::text::trim(item.TargetFile).empty()) item.TargetFile = firstPagePath(item.What);
  if (!item.TargetFile.empty()) appendUniqueStr(item.Targets, item.TargetFile);
  // Without this, two targets joined by a full-width comma would stay one word.
  std::string what = text::replaceAll(item.What, "，", " ");
  for (const std::string& word : text::fields(what)) {
    std::string_view w = text::trimSet(word, U" ,;，。");
    if (looksFileTarget(w) || looksUUIDTarget(w)) appendUniqueStr(item.Targets, w);
  }
}

std::string DetectPhase(std::string_view role, const WorkList& list) {
  for (std::string_view exec : {"配图", "后台维护", "外部工具", "定时任务", "本地执行", "通用执行"}) {
    if (role == exec) return "exec";
  }
  if (role == "验收") return "review";
  if (role == "架构设计" || role == "需求分析") return "analyze";
  WorkItem cur = list.Current();
  bool hasCurrent = !cur.Who.empty();
  if (role == "修改计划") {
    // A plan change needs something to act on: a current item without target or reference still
    // goes to analysis.
    bool anchored = !cur.TargetFile.empty() || !cur.Targets.empty() || !cur.Refs.empty();
    return hasCurrent && anchored ? "exec" : "analyze";
  }
  return hasCurrent ? "exec" : "idle";
}

// The first string is empty on both paths; the second carries the summary.
std::pair<std::string, std::string> CloseTask(std::string_view summary, std::string_view note) {
  std::string n(core::text::trim(core::text::cut(note, 120)));
  std::string line = "[已完成项] " + (n.empty() ? std::string("上一批待办已处理完") : n);
  std::string_view s = core::text::trim(summary);
  if (s.empty()) return {"", line};
  std::string joined(s);
  joined += '\n';
  joined += line;
  return {"", core::text::cut(joined, 800)};
}

AcceptResult AcceptAwaitingConfirm(const WorkList& list, std::string_view message) {
  std::string text(core::text::trim(llm::PlainRefs(message)));
  // A new task that does not refer back is no answer, so the list returns unchanged.
  if (text.empty() || !list.OnlyAwaitingConfirm() ||
      (ExplicitTaskIntent(text) && !hasTopicBackRef(text))) {
    return {list, "", false};
  }
  std::string decision = std::string(kUserDecisionMark) + core::text::cut(text, 80);
  AcceptResult r{list, "", false};
  for (WorkItem& it : r.list.Items) {
    std::vector<std::string> kept;
    for (const std::string& c : it.Constraints) {
      if (!core::text::trim(c).starts_with(kAwaitingMark)) kept.push_back(c);
    }
    // Equal sizes mean no awaiting mark was removed, so this item gets no decision.
    if (kept.size() == it.Constraints.size()) continue;
    kept.push_back(decision);
    it.Constraints = std::move(kept);
    r.accepted = true;
  }
  if (r.accepted) r.note = "已记下拍板，待确认项恢复可派";
  return r;
}

}  // namespace tevako::kernel::work
