// The current work item as its executor receives it (the task JSON), the
// yields of finished items that travel with it, recording a yield that an
// executor reports, carrying the latest yield into a rewritten list, and
// the work-list text the plan agent reads before it dispatches.
//
// An item's yield is what it handed in: a one-line progress text, the paths
// it changed and its refs. Only settled items ("done" or "fail", trimmed)
// have one, and a failed item's yield travels like a done one's. Plain
// functions: no files, no locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

// One item's yield, and one entry of a task's "prior" list.
struct PriorEntry {
  std::string ID;
  std::string Progress;              // as stored on the item
  std::vector<std::string> Changed;  // capWorkList(…, 32)
  std::vector<std::string> Refs;     // capWorkList(…, 32)
  bool operator==(const PriorEntry&) const = default;
};

// The task JSON of an item, keys in order: "id", "who", "target_file"
// (stored, else the first page path of what), "what", "goal" (trimmed, else
// what), "targets", "done_when", "inputs" (the item's, then each prior
// entry's refs and changed paths once), "constraints", "needs" (needs then
// loaded, once), "prior"; the optional ones left out when empty. Compact
// and HTML-safe. "" when who and what are both blank.
std::string TaskPayload(const WorkList& list, const WorkItem& item);
// The yields that travel with an item: those of its direct dependencies in
// depends_on order, then that of the nearest earlier item with a yield when
// it is not among them; never the item's own.
std::vector<PriorEntry> directPrior(const WorkList& list, const WorkItem& item);
// The item's yield; nullopt for an unsettled item and for one with no
// progress, changed paths or refs.
std::optional<PriorEntry> itemYield(const WorkItem& item);
// The yield of the last item, in list order, that has one.
std::optional<PriorEntry> latestWorkYield(const WorkList& list);
// The entries trimmed, blanks dropped; every path-like entry (workYieldPath)
// kept, then the first `limit` others (all of them for a negative limit).
// Repeats stay.
std::vector<std::string> capWorkList(const std::vector<std::string>& list, int limit);

// Merges a reported yield into the first item with that id: the progress
// (clipProgress) replaces the stored one unless it is empty; the changed
// paths are added (cleanWorkPaths) and, with a "file:" ref each, the refs
// (cleanWorkRefs); the new refs' paths are handed on to the items that
// follow (seedNextInputs). Settles nothing and leaves the version. Nothing
// for a blank or unknown id.
void StampItemYield(WorkList& list, std::string_view id, std::string_view progress,
                    const std::vector<std::string>& changed, const std::vector<std::string>& refs);
// Whether a new list continues the old one: some new item carries an id of
// the old list, or no new item carries an id at all. False when the old
// list has no ids.
bool SharesItemID(const WorkList& oldList, const WorkList& newList);
// The new list with the old list's latest yield carried into its current
// item: the yield's refs and changed paths added to its inputs, and "上一步
// <id>：<progress>" to its constraints when there is a progress text.
WorkList CarryWorkYield(const WorkList& oldList, WorkList newList);

// The plan agent's work-list text for an encoded list: a fixed text without
// items; else "待办进度：完成 d / 失败 f / 剩余 r / 共 n" and the current
// item's task JSON with its instructions, the all-done text, or the
// sentence of what holds the open items up.
std::string WorkPrompt(std::string_view encodedList);

}  // namespace tevako::kernel::work
