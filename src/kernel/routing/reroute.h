// The second stage after a failure that could not be routed on the spot
// (fail.h): which failed item needs attention and who takes over, the same
// item on another road (one datapipe run instead of a batch of reads and
// writes, or the swap between the api and local executors), the item split
// into one item per target still to do, and the texts that hand the
// failure back to the user. Also the merged view of one executor's open
// items for the back-office tool.
//
// Pure functions over a WorkList: the rewrites build a new list and leave
// the given one untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/work/worklist.h"

namespace tevako::kernel::routing {

// Markers that make each rewrite happen at most once per item.
inline constexpr std::string_view kMarkForked = "失败换路";
inline constexpr std::string_view kMarkPipe = "已换管道";
inline constexpr std::string_view kMarkSwapped = "已换同类";

// A rewritten list, what was done, and whether anything changed.
struct Reroute {
  work::WorkList list;
  std::string note;
  bool changed = false;
};

// "接待" when an open item waits on the user (LastReason "need_user"); ""
// when no failed item needs this stage; else "换路" when the focus item can
// be split by its targets, "用户" when it cannot.
std::string RouteHint(const work::WorkList& list);
// "这项需要你决定：" + the what (or goal) of the first open item waiting on
// the user; "需要你决定下一步。" when there is none or it has no words.
std::string NeedUserAsk(const work::WorkList& list);
// The focus item on another road: a batch read/write becomes one datapipe
// run by "local" (once, "已换管道"); else a tool error of an api item is
// redone by local and the other way round (once, "已换同类"). Back to
// "pending", Version + 1. Unchanged with an empty note when neither applies.
Reroute RewriteFailedRoute(const work::WorkList& list);
// The focus item split by its targets: one "pending" fork per target still
// to do, right after it, and every item that depended on it depends on the
// forks; it keeps its done targets and becomes "done" (or "cancelled" when
// none was done). Version + 1. Unchanged when it cannot be split, or when
// the list would grow past 200 items.
Reroute SplitFailedTargets(const work::WorkList& list);
// The text that hands a failure to the user: "卡在 <id>（subject）。原因：…。
// 已做成的目标：…。" with what is still to do and, for a batch of reads and
// writes, the datapipe hint; "这项做不下去了，需要你决定下一步。" when no
// failed item qualifies.
std::string FailHandback(const work::WorkList& list);
// One item merging the open items of executor `role`: whats and goals
// joined by "；", targets and inputs in order, needs and loaded once; an
// empty item when there are none.
work::WorkItem OpenItemsOf(const work::WorkList& list, std::string_view role);

// A failed item (status exactly "fail") whose reason calls for another road
// when repeated: tool_error, out_of_scope, missing_input.
bool rerouteItem(const work::WorkItem& item);
// The failed item this stage works on: the first reroute item that holds up
// open work; else, once nothing is open, the first reroute item.
std::optional<work::WorkItem> rerouteFocus(const work::WorkList& list);
// Some open item lists `id` among its dependencies (byte for byte).
bool hasOpenDependent(const work::WorkList& list, std::string_view id);
// Not a fork already, and more than one target still to do.
bool canSplitFailed(const work::WorkItem& item);
// The item carries the "失败换路" marker.
bool alreadyRerouted(const work::WorkItem& item);
// The item's targets (trimmed, blanks dropped, each once) split into those
// its changed paths or refs show done and the rest.
std::pair<std::vector<std::string>, std::vector<std::string>> partitionTargets(const work::WorkItem& item);
bool targetDone(std::string_view target, const work::WorkItem& item);
// Equal after normTarget (ignoring case), or one ends with "/" + the other.
bool sameTarget(std::string_view a, std::string_view b);
// Trimmed, without a leading "file:", "\" made "/", "/" trimmed off both ends.
std::string normTarget(std::string_view text);
// The fork of a failed item for one of its targets.
work::WorkItem forkTargetItem(std::string_view newID, std::string_view target, const work::WorkItem& failed);
// The ids without `id` and without blanks.
std::vector<std::string> withoutDep(const std::vector<std::string>& deps, std::string_view id);
// The dependencies with `failedID` replaced by `newIDs` (appended after the
// others); whether it was there. Unchanged when it was not.
std::pair<std::vector<std::string>, bool> replaceDep(const std::vector<std::string>& deps, std::string_view failedID,
                                                     const std::vector<std::string>& newIDs);
// The item's words speak of a batch of reads or writes that should have
// been one pipeline run ("逐条读写", "JSON 转 Markdown", …; lower-cased, blanks
// removed).
bool batchPipeFail(const work::WorkItem& item);
// The user's label of a failure reason ("工具报错（tool_error）", …; "执行失败"
// for a blank one).
std::string failReasonText(std::string_view reason);
// The item's done targets, else its changed paths and refs, joined by "、";
// "无" when there are none.
std::string accomplishedText(const work::WorkItem& item);

}  // namespace tevako::kernel::routing
