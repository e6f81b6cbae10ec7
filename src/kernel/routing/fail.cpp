/*
 * Decides on the spot what becomes of a work item whose run failed, by changing the list value it
 * was given. ApplyFailRoute finds the item, deals with capability requests, overflows and circuit
 * stops first, and only then compares the reason with LastReason to tell a first failure from a
 * repeated one. The routings requeue the item, change its executor, fail it, or put a helper item
 * directly ahead of it and make it depend on that. An insertion moves items inside the vector, so
 * references into it end there and items are found again by id.
 */
#include "kernel/routing/fail.h"

#include <algorithm>

#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/work/capability.h"
#include "kernel/work/numbers.h"
#include "kernel/work/planner.h"
#include "kernel/work/workspace.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::routing {

using namespace text;
using namespace work;
using namespace dialogue;

namespace {


// Returns a reference to one of its arguments, so both must outlive the use; the callers pass
// fields of an item that is still in place.
const std::string& firstNonEmpty(const std::string& a, const std::string& b) { return blank(a) ? b : a; }

// An empty role counts as the executor's own, so a capability without a known executor stays in
// the item's needs and never yields a role item that names nobody.
bool ownExecutor(std::string_view role) { return role == kWhoLocal || role == kWhoAPI || role.empty(); }

bool generalOrOwn(std::string_view who) { return who == kWhoExec || who == kWhoLocal || who == kWhoAPI; }

// The hook may be unset. The empty result then makes ownExecutor true for every capability, and
// nothing is split out.
std::string execOf(std::string_view capability) {
  return CapabilityExec ? CapabilityExec(capability) : std::string();
}

// The index of the first item with exactly this id, or -1.
int indexOf(const WorkList& list, std::string_view id) {
  for (size_t i = 0; i < list.Items.size(); ++i) {
    if (list.Items[i].ID == id) return static_cast<int>(i);
  }
  return -1;
}

// Fails the item again found by its id: its role item could not be put
// ahead of it, so nobody can do that part.
void failForNoRole(WorkList& list, std::string_view id) {
  for (WorkItem& it : list.Items) {
    if (it.ID == core::text::trim(id)) {
      it.Status = kStatusFail;
      it.LastReason = kReasonNoCapability;
      return;
    }
  }
}

// The item that fetches the record ids the failed item lacked.
WorkItem fetchItem(const WorkList& list, const WorkItem& failed) {
  WorkItem f;
  f.ID = nextWorkID(list);
  f.Who = kWhoAPI;
  f.Status = kStatusPending;
  f.What = "为「" + core::text::cut(failed.What, 120) + "」列出并筛选目标 uuid，写入工件文件，供下一项 inputs 引用";
  f.Goal = "取数：" + core::text::cut(firstNonEmpty(failed.Goal, failed.What), 80);
  f.DoneWhen = "工件里有筛选后的完整 uuid 清单";
  f.Targets = failed.Targets;
  f.Inputs = failed.Inputs;
  f.Constraints = failed.Constraints;
  return f;
}

void routeMissingInput(WorkList& list, size_t index, bool repeated) {
  WorkItem& it = list.Items[index];
  // A full list has no room for the fetch item: the work file keeps only
  // kMaxPlanItems items, so one more would drop the last item on reading.
  const bool noRoom = list.Items.size() >= kMaxPlanItems;
  // A second missing_input in a row fails the item even when it has artifacts. A full list alone
  // does not: an item with artifacts is requeued below, which adds no item.
  if (repeated || (noRoom && !pointsToArtifact(it))) {
    it.Status = kStatusFail;
    return;
  }
  if (pointsToArtifact(it)) {
    it.Status = kStatusPending;
    appendUniqueStr(it.Constraints, "工件已有：所需数据已在 inputs 或 refs 的工件里、直接读工件续做、不要再取数");
    bump(list.Version);
    return;
  }
  WorkItem fetch = fetchItem(list, it);
  // Written before the insert, which may reallocate the vector and leave `it` dangling.
  appendUniqueStr(it.DependsOn, fetch.ID);
  // With index 2, the fetch item takes place 2 and the failed item moves to 3.
  list.Items.insert(list.Items.begin() + static_cast<std::ptrdiff_t>(index), std::move(fetch));
  bump(list.Version);
}

void routeNoCapability(WorkList& list, size_t index, bool repeated) {
  WorkItem& it = list.Items[index];
  // A copy, because it.Who is overwritten before the outside tool test further down still needs
  // the old executor.
  const std::string oldWho = it.Who;
  if (oldWho == kWhoAPI || oldWho == kWhoLocal) {
    it.Who = kWhoExec;
    it.Needs = mergeCaps(it.Needs, it.Loaded);
    // The executor changes even on a repeated failure; only the status tells the two cases apart.
    if (repeated) it.Status = kStatusFail;
    return;
  }
  const bool role = oldWho == kWhoPaint || oldWho == kWhoExtTool || oldWho == kWhoSchedule;
  if (role && roleNeedsSiteWrite(it)) {
    it.Who = kWhoExec;
    it.Needs = mergeCaps(it.Needs, it.Loaded);
    appendUniqueStr(it.Needs, "page-edit");
    it.Status = kStatusPending;
    // An outside tool's own part still needs the outside tool, unless what
    // it made is already there to read.
    if (oldWho == kWhoExtTool && !pointsToArtifact(it)) {
      const std::string id = it.ID;
      // The insert can invalidate `it`, so the id was copied and only `list` is used from here on.
      if (!insertRoleItem(list, id, kWhoExtTool)) failForNoRole(list, id);
    }
    bump(list.Version);
    return;
  }
  if (repeated) it.Status = kStatusFail;
}

}  // namespace

// Reasons without a branch of their own, such as context_overflow and no_capability, go to the
// planner even when repeated, so rerouteItem in the second stage does not pick them up.
std::string_view EscalateTarget(std::string_view reason, bool repeated) {
  if (reason == kReasonNeedUser) return kTakeReception;
  if (reason == kReasonOutOfScope) return kTakeReroute;
  if (reason == kReasonToolError || reason == kReasonMissingInput) return repeated ? kTakeReroute : kTakePlanner;
  return kTakePlanner;
}

// need_capability and the first two overflows return without touching LastReason. A tool_error,
// then an overflow, then another tool_error therefore still counts as repeated.
WorkList ApplyFailRoute(WorkList list, std::string_view id, const FailResult& f) {
  if (f.Status != kResultFailed && f.Reason.empty()) return list;
  int index = indexOf(list, id);
  if (index < 0) index = list.CurrentIndex();
  if (index < 0) return list;
  const size_t at = static_cast<size_t>(index);

  if (f.Reason == kReasonNeedCapability) {
    routeNeedCapability(list, at, f.Needs);
    return list;
  }
  if (f.Reason == kReasonContextOverflow) {
    WorkItem& it = list.Items[at];
    // Two more tries with a fresh context; the third overflow fails it.
    bump(it.Overflows);
    if (it.Overflows > 2) {
      it.Status = kStatusFail;
      it.LastReason = kReasonContextOverflow;
    }
    bump(list.Version);
    return list;
  }
  // A routing that returns false has changed nothing, and the failure falls through to the
  // handling by reason below. One that applies leaves LastReason as it was.
  if (f.Circuit == "fetch_done" && routeFetchDone(list, at, f.DoneTargets)) return list;
  if (f.Circuit == "checklist_read" && routeChecklistRead(list, at)) return list;

  WorkItem& it = list.Items[at];
  // An empty LastReason never counts as a match; otherwise a first failure that gives no reason
  // would look repeated at once.
  const bool repeated = !it.LastReason.empty() && it.LastReason == f.Reason;
  it.LastReason = f.Reason;
  const std::string_view target = EscalateTarget(f.Reason, repeated);
  // Status stays as it is: RouteHint and NeedUserAsk look for an open item whose LastReason is
  // need_user.
  if (f.Reason == kReasonNeedUser) return list;
  if (f.Reason == kReasonMissingInput) {
    routeMissingInput(list, at, repeated);
  } else if (f.Reason == kReasonNoCapability) {
    routeNoCapability(list, at, repeated);
  } else if (repeated || target == kTakeReroute) {
    // out_of_scope ends here the first time. A first tool_error only leaves its reason in
    // LastReason, and a second one in a row fails the item.
    it.Status = kStatusFail;
  }
  return list;
}

void routeNeedCapability(WorkList& list, size_t index, const std::vector<std::string>& names) {
  WorkItem& it = list.Items[index];
  // What was loaded during the run becomes a need, so clearing Loaded below loses no capability.
  std::vector<std::string> merged = mergeCaps(it.Needs, it.Loaded);
  std::vector<std::string> roles;
  bool moved = false;
  for (const std::string& name : names) {
    const std::string s = core::text::lower(core::text::trim(name));
    // Without the CapabilityKnown hook, every non-blank name is accepted.
    if (s.empty() || (CapabilityKnown && !CapabilityKnown(s))) continue;
    const std::string role = execOf(s);
    if (ownExecutor(role)) {
      appendUniqueStr(merged, s);
      moved = true;
    } else {
      appendUniqueStr(roles, role);
    }
  }
  // Copied because the inserts below shift the items; all writes through `it` must be finished
  // before the first of them.
  const std::string id = it.ID;
  if (generalOrOwn(it.Who)) {
    if (moved) it.Who = kWhoExec;
    it.Needs = std::move(merged);
    it.Loaded.clear();
    for (const std::string& role : roles) {
      // The item is looked up by id each time, so roles A and B end up in the order A, B, item.
      if (!insertRoleItem(list, id, role)) failForNoRole(list, id);
    }
  } else {
    // A special role's item gets no helper but changes hands itself: to the last role collected,
    // or to "exec" when none of the names needs a special role.
    it.Who = roles.empty() ? std::string(kWhoExec) : roles.back();
    it.Needs = std::move(merged);
    it.Loaded.clear();
  }
  bump(list.Version);
}

bool routeFetchDone(WorkList& list, size_t index, const std::vector<std::string>& doneTargets) {
  WorkItem& it = list.Items[index];
  if (constraintHas(kMarkFetchDone, it)) return false;
  std::vector<std::string> arts;
  for (const std::string& t : doneTargets) {
    if (looksLikeArtifactPath(t)) appendUniqueStr(arts, t);
  }
  // The paths were collected aside, so giving up here leaves the item untouched.
  if (arts.empty() && !pointsToArtifact(it)) return false;
  for (const std::string& a : arts) appendUniqueStr(it.Refs, a);
  std::string where = join(it.Refs, "、");
  if (where.empty()) where = join(it.Inputs, "、");
  it.Status = kStatusPending;
  it.Progress = clipProgress("取数已完成，用已有工件往下写");
  // The text opens with the words of kMarkFetchDone, which the check at the top finds next time;
  // that limits this routing to once per item. The paths are flattened so that they bring no
  // comma, semicolon, bar or line break into the constraint.
  appendUniqueStr(it.Constraints, "取数已完成：产出在 " + oneLineNoSep(where) +
                                      "、直接读这些工件做变换或落盘、不要再调同一读接口、不要再取数");
  bump(list.Version);
  return true;
}

bool routeChecklistRead(WorkList& list, size_t index) {
  WorkItem& it = list.Items[index];
  if (constraintHas(kMarkChecklistRead, it)) return false;
  it.Status = kStatusPending;
  // Opens with the words of kMarkChecklistRead, so a second call for this item returns false and
  // the failure is handled by its reason.
  appendUniqueStr(it.Constraints, "清单已读：清单内容没变、不用再读清单文件、直接按本项做");
  bump(list.Version);
  return true;
}

bool insertRoleItem(WorkList& list, std::string_view id, std::string_view role) {
  const int index = indexOf(list, id);
  // The work file keeps only kMaxPlanItems items: a role item past them
  // would push the last item out of the list.
  if (index < 0 || list.Items.size() >= kMaxPlanItems) return false;
  const WorkItem& it = list.Items[static_cast<size_t>(index)];
  for (const std::string& dep : it.DependsOn) {
    // A dependency id may match no item; such an id is passed over.
    const WorkItem* d = list.byID(dep);
    if (d != nullptr && d->Who == role) return false;
  }
  const std::string label = roleLabel(role);
  const std::string subject = core::text::cut(firstNonEmpty(it.Goal, it.What), 80);
  const std::string sid(id);
  WorkItem r;
  r.ID = nextWorkID(list);
  r.Who = role;
  r.Status = kStatusPending;
  r.What = "为 " + sid + "（" + subject + "）完成其中的" + label + "部分，产物写入工件，供 " + sid + " 引用";
  r.Goal = label + "：" + subject;
  r.DoneWhen = "工件里有可供 " + sid + " 直接使用的" + label + "产物";
  r.Constraints = it.Constraints;
  // Must come before the insert, after which this index holds the role item. With t4 at index 1
  // and t7 the largest id, t8 goes to index 1 and t4, now at 2, depends on t8.
  appendUniqueStr(list.Items[static_cast<size_t>(index)].DependsOn, r.ID);
  list.Items.insert(list.Items.begin() + index, std::move(r));
  return true;
}

std::vector<std::string> SplitRoleNeeds(WorkList& list) {
  // Ids are gathered first because inserting while iterating over Items would invalidate the loop.
  std::vector<std::string> ids;
  for (const WorkItem& it : list.Items) {
    if (generalOrOwn(it.Who)) ids.push_back(it.ID);
  }
  std::vector<std::string> notes;
  for (const std::string& id : ids) {
    const int index = indexOf(list, id);
    if (index < 0) continue;
    WorkItem& it = list.Items[static_cast<size_t>(index)];
    std::vector<std::string> kept, roles;
    for (const std::string& need : it.Needs) {
      const std::string role = execOf(need);
      if (ownExecutor(role)) {
        kept.push_back(need);
      } else {
        appendUniqueStr(roles, role);
      }
    }
    if (roles.empty()) continue;
    // Done before any insertRoleItem call, since `it` may dangle after the first insert.
    it.Needs = std::move(kept);
    for (const std::string& role : roles) {
      if (insertRoleItem(list, id, role)) {
        notes.push_back(id + " 的 needs 含 " + role + "，执行者做不了，已在它前面拆出 " + role + " 项");
      }
    }
    bump(list.Version);
  }
  return notes;
}

std::string nextWorkID(const WorkList& list) {
  int64_t top = 0;
  // Compared as numbers, not text: t9 and t12 give t13.
  for (const WorkItem& it : list.Items) top = std::max(top, workIDNum(it.ID));
  // Counted unsigned: one above the largest id number is still a number.
  return "t" + std::to_string(static_cast<uint64_t>(top) + 1);
}

bool looksLikeArtifactPath(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  // A deliberately loose test: "notes.md" and "a/b" pass, while a bare uuid among the done targets
  // does not.
  return t.find_first_of("/\\.") != std::string_view::npos;
}

bool pointsToArtifact(const WorkItem& item) {
  // Any non-blank input counts, whatever its form; refs and changed entries must look like paths.
  for (const std::string& in : item.Inputs) {
    if (!blank(in)) return true;
  }
  for (const auto* list : {&item.Refs, &item.Changed}) {
    for (const std::string& r : *list) {
      if (looksLikeArtifactPath(r)) return true;
    }
  }
  return false;
}

bool constraintHas(std::string_view marker, const WorkItem& item) {
  for (const std::string& c : item.Constraints) {
    if (contains(core::text::trim(c), marker)) return true;
  }
  return false;
}

std::string oneLineNoSep(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The full-width comma takes several bytes, so it is matched whole before the switch looks at
    // single bytes. Bytes of other Chinese characters reach the default branch and are copied
    // unchanged: "a,b|c" becomes "a、b c".
    if (text.substr(i).starts_with("，")) {
      out += "、";
      i += std::string_view("，").size();
      continue;
    }
    const char c = text[i++];
    switch (c) {
      case ',':
      case ';':
        out += "、";
        break;
      case '|':
      case '\r':
      case '\n':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string roleLabel(std::string_view role) {
  if (role == kWhoPaint) return "配图";
  if (role == kWhoSchedule) return "定时任务";
  if (role == kWhoExtTool) return "外部工具操作";
  return std::string(role);
}

std::vector<std::string> mergeCaps(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& s : a) appendUniqueStr(out, s);
  for (const std::string& s : b) appendUniqueStr(out, s);
  return out;
}

}  // namespace tevako::kernel::routing
