/*
 * Applies a user's reply to a work list that has failed items: cancel them, redo them another way,
 * or finish them without batches. ApplyUserDecision first handles a list that only awaits
 * confirmation, then finds the items meant and picks one action by its decision words. Each action
 * edits a copy, carries the change along the dependencies, runs SanitizeDAG and returns the list
 * with a note and a changed flag. When nothing applies, the caller gets the list back as it was,
 * with an empty note and false.
 */
#include "kernel/routing/decide.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/regex.h"
#include "core/text.h"
#include "kernel/text/intent.h"
#include "kernel/text/strings.h"
#include "kernel/work/brief.h"
#include "kernel/work/lifecycle.h"

namespace tevako::kernel::routing {

using namespace text;
using namespace work;

namespace {

using std::string_view_literals::operator""sv;

constexpr std::array kCancelWords{"取消"sv};
constexpr std::array kRedoWords{"重建"sv, "重拉"sv, "换做法"sv, "重新拉"sv, "按这个做"sv};
constexpr std::array kNoSplitWords{"不拆"sv, "一次性写完"sv, "不要拆"sv};

// Matches phrases such as "分 3 批" and "每批10条". The last two forms also take up to ten non-blank
// characters that follow, so the batch size goes with the phrase.
const core::Pattern kBatchWords{R"(分\s*\d*\s*批|每批\S{0,10}|分批\S{0,10})"};

bool isTarget(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Decision unchanged(const WorkList& list) { return {list, "", false}; }

// Starting from the set of `ids`, passes over the items in list order until
// a pass changes nothing: an item that `takes` accepts with the set as it
// stands gets `status` and joins the set, so later items of the same pass
// already see it.
template <class Takes>
void spread(WorkList& list, const std::vector<std::string>& ids, std::string_view status, Takes takes) {
  std::set<std::string> set(ids.begin(), ids.end());
  for (bool again = true; again;) {
    again = false;
    for (WorkItem& it : list.Items) {
      // `takes` must refuse an item it has already accepted, or the loop never ends. Cancelling
      // checks the set for this; reviving relies on the status no longer being cancelled.
      if (!takes(it, set)) continue;
      it.Status = status;
      set.insert(it.ID);
      again = true;
    }
  }
}

}  // namespace

// Narrows the failed items in steps: those named by ID, then those the text mentions, then all of
// them. The result is empty only when nothing has failed.
std::vector<std::string> matchDecisionTargets(const WorkList& list, std::string_view text) {
  std::vector<std::string> failed;
  for (const WorkItem& it : list.Items) {
    if (itemStatusIs(it, kStatusFail)) failed.push_back(it.ID);
  }
  if (failed.empty()) return {};
  const std::vector<std::string> mentioned = extractMentionedIDs(text);
  // Without any ID in the message the decision covers every failed item.
  if (mentioned.empty()) return failed;
  std::vector<std::string> out;
  for (const std::string& m : mentioned) {
    if (isTarget(failed, m)) out.push_back(m);
  }
  if (!out.empty()) return out;
  for (const WorkItem& it : list.Items) {
    if (itemStatusIs(it, kStatusFail) && textMentionsItem(text, it)) out.push_back(it.ID);
  }
  // Reached when the IDs named are not failed ones; if the text mentions no failed item either,
  // all failed ones are returned.
  return out.empty() ? failed : out;
}

// An item goes only when all its dependencies are gone: with A cancelled, one that needs A and B
// stays. The test for an empty DependsOn is needed because all_of is true on an empty list and
// would cancel independent items.
void cancelSoleDependents(WorkList& list, const std::vector<std::string>& ids) {
  spread(list, ids, kStatusCancelled, [](const WorkItem& it, const std::set<std::string>& gone) {
    return itemOpen(it) && !it.DependsOn.empty() && !gone.count(it.ID) &&
           std::all_of(it.DependsOn.begin(), it.DependsOn.end(), [&](const std::string& d) { return gone.count(d) > 0; });
  });
}

// One revived dependency is enough here, unlike in cancelSoleDependents. If B needs A and C needs
// B, reviving A returns both cancelled items to pending, in whatever order they are listed.
void reviveBlockedDependents(WorkList& list, const std::vector<std::string>& ids) {
  spread(list, ids, kStatusPending, [](const WorkItem& it, const std::set<std::string>& revived) {
    return itemStatusIs(it, kStatusCancelled) &&
           std::any_of(it.DependsOn.begin(), it.DependsOn.end(), [&](const std::string& d) { return revived.count(d) > 0; });
  });
}

std::vector<std::string> dropBatchConstraints(const std::vector<std::string>& constraints) {
  std::vector<std::string> out;
  for (const std::string& c : constraints) {
    if (!contains(c, "分批") && !contains(c, "每批") && !contains(c, "批次")) out.push_back(c);
  }
  return out;
}

std::string dropBatchWords(std::string_view what) {
  // Each match becomes a blank, so the words around it don't run together; splitting and joining
  // then removes the surplus blanks. "写产品页 分 3 批" becomes "写产品页".
  return join(fields(core::replaceAll(kBatchWords, what, " ")), " ");
}

Decision applyCancelDecision(const WorkList& list, const std::vector<std::string>& ids) {
  WorkList out = list;
  std::vector<std::string> cancelled;
  for (WorkItem& it : out.Items) {
    // The status is checked again, so an ID that isn't failed is ignored whatever the caller
    // passes.
    if (!isTarget(ids, it.ID) || !itemStatusIs(it, kStatusFail)) continue;
    it.Status = kStatusCancelled;
    cancelled.push_back(it.ID);
  }
  if (cancelled.empty()) return unchanged(list);
  cancelSoleDependents(out, cancelled);
  out.SanitizeDAG();
  return {std::move(out), "已取消失败项 " + join(cancelled, "、") + "，以及只为它们服务的后置。", true};
}

Decision applyRedoDecision(const WorkList& list, const std::vector<std::string>& ids, std::string_view text) {
  // The user's words travel with the item as a constraint, cut to keep it short.
  const std::string constraint = "用户拍板改做法：" + core::text::cut(text, 60);
  WorkList out = list;
  std::vector<std::string> redone;
  for (WorkItem& it : out.Items) {
    if (!isTarget(ids, it.ID) || !itemStatusIs(it, kStatusFail)) continue;
    it.Status = kStatusPending;
    // The failure count and last reason are cleared, so the new attempt doesn't start with the old
    // one's record.
    it.FailTimes = 0;
    it.LastReason.clear();
    // Repeating the same decision must not add the same constraint twice.
    if (std::find(it.Constraints.begin(), it.Constraints.end(), constraint) == it.Constraints.end()) {
      it.Constraints.push_back(constraint);
    }
    redone.push_back(it.ID);
  }
  if (redone.empty()) return unchanged(list);
  reviveBlockedDependents(out, redone);
  out.SanitizeDAG();
  return {std::move(out), "已把失败项 " + join(redone, "、") + " 改回待做，做法按用户原话更新。", true};
}

Decision applyNoSplitDecision(const WorkList& list, const std::vector<std::string>& ids) {
  WorkList out = list;
  std::vector<std::string> freed;
  for (WorkItem& it : out.Items) {
    if (!isTarget(ids, it.ID)) continue;
    it.Constraints = dropBatchConstraints(it.Constraints);
    it.What = dropBatchWords(it.What);
    // Batch wording is removed from every targeted item, but only a failed one is set back to
    // pending; the others keep their status.
    if (itemStatusIs(it, kStatusFail)) {
      it.Status = kStatusPending;
      it.FailTimes = 0;
    }
    freed.push_back(it.ID);
  }
  if (freed.empty()) return unchanged(list);
  reviveBlockedDependents(out, freed);
  out.SanitizeDAG();
  return {std::move(out), "已去掉分批约束，" + join(freed, "、") + " 按一次性完成继续。", true};
}

Decision ApplyUserDecision(const WorkList& list, std::string_view message) {
  const std::string text = reduced(message);
  if (text.empty() || list.Items.empty()) return unchanged(list);
  if (list.OnlyAwaitingConfirm()) {
    // Gets the original message, not the reduced text that the decision words are looked up in.
    AcceptResult r = AcceptAwaitingConfirm(list, message);
    return {std::move(r.list), std::move(r.note), r.accepted};
  }
  const std::vector<std::string> ids = matchDecisionTargets(list, text);
  if (ids.empty()) return unchanged(list);
  // A decision word counts only when the user did not say it after "不要",
  // "别", …: "不要取消" keeps the item, "别重建" does not redo it.
  if (anySaidWithoutNegation(text, kCancelWords)) return applyCancelDecision(list, ids);
  // The tests run in a fixed order and only the first match acts: a message with both a cancel
  // word and a redo word cancels, for all the targets found.
  if (anySaidWithoutNegation(text, kRedoWords)) return applyRedoDecision(list, ids, text);
  if (anySaidWithoutNegation(text, kNoSplitWords)) return applyNoSplitDecision(list, ids);
  return unchanged(list);
}

}  // namespace tevako::kernel::routing
