// Applying the user's decision on stuck work: accepting the items that
// await confirmation, or, on the failed items the message points at,
// cancelling them with the items that only served them, redoing them with
// the user's words as a new constraint, or lifting their batch splitting.
// The given list is never changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/work/worklist.h"

namespace tevako::kernel::routing {

struct Decision {
  work::WorkList list;
  std::string note;  // "" when nothing changed
  bool changed = false;
};

// Reads the message (references made plain, trimmed). When the open items
// all await confirmation, the message is their answer (AcceptAwaitingConfirm).
// Otherwise the failed items it names (by id, page or first words; all of
// them when it names none) are cancelled ("取消"), redone ("重建", "按这个做",
// …) or freed of their batch splitting ("不拆", "一次性写完", …), the first
// word list that the message uses deciding. A word right after a negation
// ("不要取消", "别重建") is not used. Version and WorkID pass through.
Decision ApplyUserDecision(const work::WorkList& list, std::string_view message);

// The failed ids the text decides on: the failed ones it mentions by id;
// else those it speaks of by page or first words; else every failed id.
std::vector<std::string> matchDecisionTargets(const work::WorkList& list, std::string_view text);
// Target items that failed become "cancelled", with the open items whose
// every dependency is cancelled by this decision.
Decision applyCancelDecision(const work::WorkList& list, const std::vector<std::string>& ids);
// Target items that failed go back to "pending" (fail times 0, last reason
// cleared) with "用户拍板改做法：" + the text cut to 60 characters; cancelled
// items downstream are revived.
Decision applyRedoDecision(const work::WorkList& list, const std::vector<std::string>& ids, std::string_view text);
// Target items lose their batch constraints and batch words; failed ones go
// back to "pending" (fail times 0); cancelled items downstream are revived.
Decision applyNoSplitDecision(const work::WorkList& list, const std::vector<std::string>& ids);
// Cancels, pass after pass, every open item with dependencies that all lie
// in the set of `ids` and of the items cancelled so far.
void cancelSoleDependents(work::WorkList& list, const std::vector<std::string>& ids);
// Revives, pass after pass, every cancelled item with a dependency in the
// set of `ids` and of the items revived so far.
void reviveBlockedDependents(work::WorkList& list, const std::vector<std::string>& ids);
// The constraints without those holding "分批", "每批" or "批次".
std::vector<std::string> dropBatchConstraints(const std::vector<std::string>& constraints);
// The what without "分 3 批", "每批…" and "分批…" words, blanks closed up.
std::string dropBatchWords(std::string_view what);

}  // namespace tevako::kernel::routing
