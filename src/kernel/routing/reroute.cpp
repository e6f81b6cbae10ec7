/*
 * Gives items that failed for good a second chance, or words the handback to the user. One focus
 * item is chosen from the list, and RewriteFailedRoute or SplitFailedTargets then works on a copy,
 * so the caller's list stays as it was and a result with changed = false carries it back
 * unaltered. What is already finished is judged by matching the item's targets against its changed
 * and ref paths, and the split, the hint and the handback text all rest on that. Marker
 * constraints keep the same rewrite from being applied to an item twice.
 */
#include "kernel/routing/reroute.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "kernel/routing/fail.h"
#include "kernel/text/intent.h"
#include "kernel/text/strings.h"
#include "kernel/work/numbers.h"
#include "kernel/work/workspace.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::routing {

using namespace text;
using namespace work;
using namespace dialogue;

namespace {


// A planner's list holds at most this many items; a split keeps to it.
constexpr size_t kMaxItems = 200;

// The index of the focus item, or -1.
int focusIndex(const WorkList& list) {
  // The first pass prefers a failed item that an open item is waiting for, since it blocks the run
  // even while other work is pending.
  bool any = false;
  for (size_t i = 0; i < list.Items.size(); ++i) {
    if (!rerouteItem(list.Items[i])) continue;
    any = true;
    if (hasOpenDependent(list, list.Items[i].ID)) return static_cast<int>(i);
  }
  // A failure that blocks nobody has to wait until nothing is pending.
  if (!any || list.HasPending()) return -1;
  for (size_t i = 0; i < list.Items.size(); ++i) {
    if (rerouteItem(list.Items[i])) return static_cast<int>(i);
  }
  return -1;
}

// The first item with the focus item's id, which the rewrites change.
int focusTarget(const WorkList& list) {
  const int f = focusIndex(list);
  if (f < 0) return -1;
  // When two items share an id, the first one is changed, even if the focus was found further
  // down.
  for (size_t i = 0; i < list.Items.size(); ++i) {
    if (list.Items[i].ID == list.Items[static_cast<size_t>(f)].ID) return static_cast<int>(i);
  }
  return -1;
}

bool openAndWaitingOnUser(const WorkItem& it) { return itemOpen(it) && it.LastReason == kReasonNeedUser; }

std::string lowerNoBlanks(std::string_view s) {
  std::string out;
  // Works on whole characters so that the ideographic space U+3000 can be dropped too: "JSON 转
  // Markdown" becomes "json转markdown".
  for (char32_t c : toChars(core::text::lower(s))) {
    if (c == U'\t' || c == U'\n' || c == U'\r' || c == U' ' || c == U'\u3000') continue;
    core::text::append(out, c);
  }
  return out;
}

Reroute unchanged(const WorkList& list) { return {list, "", false}; }

}  // namespace

bool rerouteItem(const WorkItem& item) {
  // Passing true treats the failure as repeated, so tool_error and missing_input qualify along
  // with out_of_scope. A failed item with a blank reason never does.
  return item.Status == kStatusFail && !blank(item.LastReason) && EscalateTarget(item.LastReason, true) == kTakeReroute;
}

bool hasOpenDependent(const WorkList& list, std::string_view id) {
  for (const WorkItem& it : list.Items) {
    if (!itemOpen(it)) continue;
    for (const std::string& d : it.DependsOn) {
      if (d == id) return true;
    }
  }
  return false;
}

std::optional<WorkItem> rerouteFocus(const WorkList& list) {
  const int f = focusIndex(list);
  if (f < 0) return std::nullopt;
  return list.Items[static_cast<size_t>(f)];
}

std::string RouteHint(const WorkList& list) {
  // An item waiting for the user's answer takes precedence over any failed item.
  for (const WorkItem& it : list.Items) {
    if (openAndWaitingOnUser(it)) return std::string(kTakeReception);
  }
  const std::optional<WorkItem> focus = rerouteFocus(list);
  if (!focus) return "";
  // Only splitting is weighed here: a focus item with fewer than two unfinished targets yields
  // "用户", whether or not RewriteFailedRoute could still change it.
  return std::string(canSplitFailed(*focus) ? kTakeReroute : kTakeUser);
}

std::string NeedUserAsk(const WorkList& list) {
  for (const WorkItem& it : list.Items) {
    if (!openAndWaitingOnUser(it)) continue;
    std::string_view words = core::text::trim(it.What);
    if (words.empty()) words = core::text::trim(it.Goal);
    if (!words.empty()) return "这项需要你决定：" + std::string(words);
    // Only the first waiting item is asked about; if its What and Goal are both blank, the general
    // sentence is used.
    break;
  }
  return "需要你决定下一步。";
}

bool alreadyRerouted(const WorkItem& item) { return constraintHas(kMarkForked, item); }

// Splitting needs at least two unfinished targets. Three targets with one done can be split; two
// with one done cannot, as the fork would only repeat the item. A fork has a single target, so it
// is not split again.
bool canSplitFailed(const WorkItem& item) { return !alreadyRerouted(item) && partitionTargets(item).second.size() > 1; }

std::string normTarget(std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.starts_with("file:")) t.remove_prefix(5);
  // Backslashes are turned first so that the trimming of slashes covers them as well.
  const std::string slashed = replaceAll(t, "\\", "/");
  return std::string(trimSet(slashed, U"/"));
}

bool sameTarget(std::string_view a, std::string_view b) {
  const std::string na = normTarget(a), nb = normTarget(b);
  // A blank target matches nothing, not even another blank one.
  if (na.empty() || nb.empty()) return false;
  if (core::text::equalFold(na, nb)) return true;
  const std::string la = core::text::lower(na), lb = core::text::lower(nb);
  // One path may be the tail of the other, but only from a slash on: "site/docs/a.md" matches
  // "docs/a.md", while "data.md" does not match "a.md".
  return la.ends_with("/" + lb) || lb.ends_with("/" + la);
}

bool targetDone(std::string_view target, const WorkItem& item) {
  for (const auto* list : {&item.Changed, &item.Refs}) {
    for (const std::string& e : *list) {
      if (sameTarget(e, target)) return true;
    }
  }
  return false;
}

std::pair<std::vector<std::string>, std::vector<std::string>> partitionTargets(const WorkItem& item) {
  std::vector<std::string> done, rest;
  for (const std::string& raw : item.Targets) {
    std::string t = trimmed(raw);
    if (t.empty()) continue;
    std::vector<std::string>& into = targetDone(t, item) ? done : rest;
    // Repeats are dropped by exact text, and the order of Targets is kept. Equal texts get the
    // same verdict from targetDone, so they cannot end up in both lists.
    if (std::find(into.begin(), into.end(), t) == into.end()) into.push_back(std::move(t));
  }
  return {std::move(done), std::move(rest)};
}

bool batchPipeFail(const WorkItem& item) {
  // Entries must be lower case and free of blanks, because the text they are compared with has
  // been through lowerNoBlanks.
  static constexpr std::array<std::string_view, 12> kWords{
      "逐条读写", "逐条读", "逐条写", "批量读写", "批量落盘", "转表", "转格式", "json转markdown", "json转成markdown",
      "逐条readfile", "逐条writefile", "逐条readlines"};
  const std::string text = lowerNoBlanks(item.What + "\n" + item.Goal + "\n" + item.LastReason + "\n" + item.Progress);
  return anyWordIn(text, kWords);
}

Reroute RewriteFailedRoute(const WorkList& list) {
  const int at = focusTarget(list);
  if (at < 0) return unchanged(list);
  WorkList out = list;
  WorkItem& it = out.Items[static_cast<size_t>(at)];
  if (batchPipeFail(it)) {
    // The rewritten What still contains "逐条readfile" once blanks are dropped, so batchPipeFail
    // stays true after the rewrite. The marker is what stops a second round, and a marked item
    // does not go on to the executor swap.
    if (constraintHas(kMarkPipe, it)) return unchanged(list);
    // Has to precede the new What, which would otherwise erase the only description of the task.
    if (blank(it.Goal)) it.Goal = core::text::cut(core::text::trim(it.What), 80);
    it.Status = kStatusPending;
    it.Who = kWhoLocal;
    it.What = "用 datapipe 一次完成，不要逐条 readfile/writefile。src 用 prior，写到草稿/。";
    appendUniqueStr(it.Constraints, "已换管道：改用 datapipe 一次完成、src 用上一步产物、落到草稿目录、不要逐条读写");
    bump(out.Version);
    // Built before the return moves `out` away, because `it` refers into it.
    std::string note = it.ID + " 批量读写改为 datapipe 一次完成";
    return {std::move(out), std::move(note), true};
  }
  const bool swappable = it.Who == kWhoAPI || it.Who == kWhoLocal;
  // LastReason is left at tool_error, so if the new executor reports the same error,
  // ApplyFailRoute sees a repeat and fails the item. The marker then prevents swapping back.
  if (it.LastReason == kReasonToolError && swappable && !constraintHas(kMarkSwapped, it)) {
    const std::string from = it.Who;
    const std::string to(from == kWhoAPI ? kWhoLocal : kWhoAPI);
    it.Status = kStatusPending;
    it.Who = to;
    appendUniqueStr(it.Constraints, "已换同类：由 " + from + " 换成 " + to + " 重做本项、沿用原目标、不要再走上次报错的做法");
    bump(out.Version);
    std::string note = it.ID + " 由 " + from + " 换成 " + to;
    return {std::move(out), std::move(note), true};
  }
  return unchanged(list);
}

WorkItem forkTargetItem(std::string_view newID, std::string_view target, const WorkItem& failed) {
  const std::string t = replaceAll(target, "|", " ");
  WorkItem f;
  f.ID = newID;
  f.Who = failed.Who;
  f.Status = kStatusPending;
  f.What = core::text::cut(trimmed(failed.What) + "（只做目标：" + t + "）", 400);
  const std::string goal = blank(failed.Goal) ? trimmed(failed.What) : trimmed(failed.Goal);
  f.Goal = core::text::cut(goal + "：" + t, 80);
  // Only a target that looks like a path becomes the TargetFile. Targets keeps the original text,
  // including a "file:" prefix or a bar that was replaced in What and Goal.
  if (target.find_first_of("/\\.") != std::string_view::npos) {
    std::string_view tf = core::text::trim(target);
    if (tf.starts_with("file:")) tf.remove_prefix(5);
    f.TargetFile = tf;
  }
  f.Targets = {std::string(target)};
  // A fork inherits what the failed item waited for, but never waits for the failed item itself.
  f.DependsOn = withoutDep(failed.DependsOn, failed.ID);
  f.DoneWhen = failed.DoneWhen;
  f.Inputs = failed.Inputs;
  f.Needs = failed.Needs;
  f.Loaded = failed.Loaded;
  f.Constraints = failed.Constraints;
  f.Constraints.push_back("失败换路：只做目标 " + oneLineNoSep(target) + "、其余目标已拆成单独项");
  return f;
}

std::vector<std::string> withoutDep(const std::vector<std::string>& deps, std::string_view id) {
  std::vector<std::string> out;
  for (const std::string& d : deps) {
    if (d != id && !blank(d)) out.push_back(d);
  }
  return out;
}

std::pair<std::vector<std::string>, bool> replaceDep(const std::vector<std::string>& deps, std::string_view failedID,
                                                     const std::vector<std::string>& newIDs) {
  // The flag tells the caller whether anything was replaced. The new ids go to the end: replacing
  // t2 in t1, t2, t5 by t8 and t9 gives t1, t5, t8, t9.
  if (std::find(deps.begin(), deps.end(), failedID) == deps.end()) return {deps, false};
  std::vector<std::string> out;
  for (const std::string& d : deps) {
    if (d != failedID) out.push_back(d);
  }
  out.insert(out.end(), newIDs.begin(), newIDs.end());
  return {std::move(out), true};
}

Reroute SplitFailedTargets(const WorkList& list) {
  const int at = focusTarget(list);
  if (at < 0) return unchanged(list);
  const WorkItem& focus = list.Items[static_cast<size_t>(at)];
  if (!canSplitFailed(focus)) return unchanged(list);
  auto [done, rest] = partitionTargets(focus);
  // The failed item stays in the list, so the total grows by the number of forks: 198 items and 3
  // unfinished targets make 201, and nothing is split.
  if (list.Items.size() + rest.size() > kMaxItems) return unchanged(list);

  int64_t top = 0;
  // The largest number is taken once and counted up locally. nextWorkID would return the same id
  // for every fork, since they are not in the list yet.
  for (const WorkItem& it : list.Items) top = std::max(top, workIDNum(it.ID));
  uint64_t n = static_cast<uint64_t>(top);
  std::vector<WorkItem> forks;
  std::vector<std::string> newIDs;
  for (const std::string& target : rest) {
    newIDs.push_back("t" + std::to_string(++n));
    forks.push_back(forkTargetItem(newIDs.back(), target, focus));
  }

  // The copy keeps the list's other fields, and Items is then rebuilt. `focus` refers to the input
  // list and so stays valid throughout.
  WorkList out = list;
  out.Items.clear();
  for (size_t i = 0; i < list.Items.size(); ++i) {
    WorkItem it = list.Items[i];
    if (static_cast<int>(i) == at) {
      // With targets a, b, c of t2, a done and t6 the largest id, t2 keeps only a and becomes
      // done, followed by t7 for b and t8 for c. Had none been done, t2 would be cancelled with no
      // targets.
      it.Targets = done;
      if (!done.empty()) {
        it.Status = kStatusDone;
        it.Progress = clipProgress("已做成部分目标，其余已拆出续做");
      } else {
        it.Status = kStatusCancelled;
        it.Progress = clipProgress("多个目标都未做成，已拆成单独待办");
      }
      out.Items.push_back(std::move(it));
      out.Items.insert(out.Items.end(), forks.begin(), forks.end());
      continue;
    }
    // Whoever waited for the failed item now waits for all of its forks. The failed item skips
    // this step.
    if (auto [deps, had] = replaceDep(it.DependsOn, focus.ID, newIDs); had) it.DependsOn = std::move(deps);
    out.Items.push_back(std::move(it));
  }
  bump(out.Version);
  std::string note = done.empty() ? focus.ID + " 未做成 " + join(rest, "、") + "，拆成 " + join(newIDs, "、")
                                  : focus.ID + " 已做成 " + join(done, "、") + "，未做成 " + join(rest, "、") +
                                        "，拆成 " + join(newIDs, "、");
  return {std::move(out), std::move(note), true};
}

std::string failReasonText(std::string_view reason) {
  std::string_view label = "执行失败";
  if (reason == kReasonToolError) label = "工具报错";
  if (reason == kReasonMissingInput) label = "缺少输入";
  if (reason == kReasonOutOfScope) label = "任务超出范围";
  if (reason == kReasonNoCapability) label = "没有对应能力";
  if (reason == kReasonContextOverflow) label = "上下文超窗口";
  if (reason == kReasonNeedUser) label = "需要你决定";
  // A blank reason gets the general label without brackets. An unlisted reason gets that label
  // too, with its own text in brackets.
  if (blank(reason)) return std::string(label);
  return std::string(label) + "（" + std::string(reason) + "）";
}

std::string accomplishedText(const WorkItem& item) {
  const std::vector<std::string> done = partitionTargets(item).first;
  // When no target counts as done, the changed and ref entries are listed instead, so that output
  // matching no target is still reported.
  if (!done.empty()) return join(done, "、");
  std::vector<std::string> yield = item.Changed;
  yield.insert(yield.end(), item.Refs.begin(), item.Refs.end());
  return yield.empty() ? "无" : join(yield, "、");
}

std::string FailHandback(const WorkList& list) {
  std::optional<WorkItem> item = rerouteFocus(list);
  if (!item) {
    // rerouteFocus finds nothing while other work is pending and nobody waits for the failure; the
    // first reroutable item is then reported anyway.
    for (const WorkItem& it : list.Items) {
      if (rerouteItem(it)) {
        item = it;
        break;
      }
    }
  }
  if (!item) return "这项做不下去了，需要你决定下一步。";
  std::string subject = trimmed(item->What);
  if (subject.empty()) subject = trimmed(item->Goal);
  if (subject.empty()) subject = item->ID;
  std::string text = "卡在 " + item->ID + "（" + core::text::cut(subject, 80) + "）。原因：" +
                     failReasonText(item->LastReason) + "。已做成的目标：" + accomplishedText(*item) + "。";
  if (const std::vector<std::string> rest = partitionTargets(*item).second; !rest.empty()) {
    text += "还没做成：" + join(rest, "、") + "。";
  }
  if (batchPipeFail(*item)) text += "批量取数和转格式改用 datapipe，一次写到草稿或工件，不要逐条读写。";
  return text;
}

WorkItem OpenItemsOf(const WorkList& list, std::string_view role) {
  WorkItem merged;
  std::vector<std::string> whats, goals;
  for (const WorkItem& it : list.Items) {
    if (!itemOpen(it) || it.Who != role) continue;
    whats.push_back(it.What);
    goals.push_back(it.Goal);
    // Targets and Inputs are simply strung together and may repeat, while Needs and Loaded are
    // merged without repeats.
    merged.Targets.insert(merged.Targets.end(), it.Targets.begin(), it.Targets.end());
    merged.Inputs.insert(merged.Inputs.end(), it.Inputs.begin(), it.Inputs.end());
    merged.Needs = mergeCaps(merged.Needs, it.Needs);
    merged.Loaded = mergeCaps(merged.Loaded, it.Loaded);
  }
  // Tests for matching items, not for their text: one match with an empty What still gives a
  // merged item. ID and Status stay at their defaults.
  if (whats.empty()) return {};
  merged.Who = role;
  merged.What = join(whats, "；");
  merged.Goal = join(goals, "；");
  return merged;
}

}  // namespace tevako::kernel::routing
