// Routing a failed work item on the spot, so that the run can go on
// without asking the planner: another try after a context overflow, a
// fetch item ahead of an item that lacks input data, the missing
// capability handed to an executor that has it, role items split out ahead
// of an item, and "fail" for repeated or hopeless failures, which the
// second stage (reroute.h) and then the user take over.
//
// Every operation works on a WorkList value; none reads or writes a file.
// The list's Version rises only where a step says so; the work file's
// revision guard accepts an equal version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/dialogue/result.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::routing {

// Who takes a failed item over.
inline constexpr std::string_view kTakeReception = "接待";  // the user decides
inline constexpr std::string_view kTakeReroute = "换路";    // another executor or a split
inline constexpr std::string_view kTakePlanner = "修改计划";  // a revision of the plan
inline constexpr std::string_view kTakeUser = "用户";       // the failure goes back to the user

// Constraint markers that make a routing happen at most once per item.
inline constexpr std::string_view kMarkFetchDone = "取数已完成";
inline constexpr std::string_view kMarkChecklistRead = "清单已读";
inline constexpr std::string_view kMarkHasArtifacts = "工件已有：";

// The list after routing the failure `f` of item `id` (byte for byte; the
// current item when no item has that id):
//   need_capability  → routeNeedCapability;
//   context_overflow → Overflows + 1, "fail" after the third (Version + 1);
//   circuit fetch_done / checklist_read → their routings, when they apply;
//   need_user        → only LastReason is set;
//   missing_input    → a fetch item before it, or "pending" with a note
//                      when it already points to artifacts, "fail" when
//                      repeated or when a full list has no room for it;
//   no_capability    → an api/local item goes to "exec"; a role item that
//                      must write site files goes to "exec" with page-edit;
//                      "fail" when repeated;
//   anything else    → "fail" when repeated or when it needs another road.
// "Repeated" compares the reason with the item's LastReason before it is
// overwritten. A result that is not failed and has no reason, or a list
// without such an item and without a current item, comes back unchanged.
work::WorkList ApplyFailRoute(work::WorkList list, std::string_view id, const dialogue::FailResult& f);

// "接待" for need_user; "换路" for tool_error and missing_input when
// repeated, and for out_of_scope; "修改计划" otherwise.
std::string_view EscalateTarget(std::string_view reason, bool repeated);

// The capabilities item `index` asked for: those its own kind of executor
// carries join its needs (an api or local item becomes "exec"); those of a
// special role get a role item ahead of it (an item of a special role
// becomes that role). Unknown names are skipped. Version + 1.
void routeNeedCapability(work::WorkList& list, size_t index, const std::vector<std::string>& names);
// After the circuit found the item's reads complete: the artifact paths
// among `doneTargets` join its refs, and it goes back to "pending" with the
// "取数已完成：产出在 …" constraint (Version + 1). False, with nothing
// changed, when it carries that marker already or has no artifacts.
bool routeFetchDone(work::WorkList& list, size_t index, const std::vector<std::string>& doneTargets);
// After repeated reads of the unchanged work file: back to "pending" with
// the "清单已读：…" constraint (Version + 1). False when it has the marker.
bool routeChecklistRead(work::WorkList& list, size_t index);
// Puts a role item (its executor `role`, "为 <id>（subject）完成其中的<label>部分…")
// directly before item `id` and makes the item depend on it. False, with
// nothing changed, when there is no such item, a dependency of it already
// has that executor, or the list is full (kMaxPlanItems, all the work file
// keeps). The Version is the caller's.
bool insertRoleItem(work::WorkList& list, std::string_view id, std::string_view role);
// Splits what only a special role can do out of every exec, local and api
// item of a fresh list: such needs leave the item and become role items
// ahead of it (Version + 1 per item with such needs). One note per role
// item inserted.
std::vector<std::string> SplitRoleNeeds(work::WorkList& list);

// "t" + one more than the largest n of the ids read as "t<n>"; "t1" for none.
std::string nextWorkID(const work::WorkList& list);
// The item has a non-blank input, or a ref or changed path that looks like
// an artifact.
bool pointsToArtifact(const work::WorkItem& item);
// The trimmed text holds "/", "\" or ".".
bool looksLikeArtifactPath(std::string_view text);
// Some trimmed constraint of the item contains the marker.
bool constraintHas(std::string_view marker, const work::WorkItem& item);
// "," "，" ";" made "、", "|" CR and LF made blanks.
std::string oneLineNoSep(std::string_view text);
// The Chinese label of a special role ("paint" → "配图", "schedule" →
// "定时任务", "exttool" → "外部工具操作"); the role itself otherwise.
std::string roleLabel(std::string_view role);
// a's entries then b's, each appended once (appendUniqueStr).
std::vector<std::string> mergeCaps(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace tevako::kernel::routing
