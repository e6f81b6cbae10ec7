// The readable scene of a work folder and the settlement of what finished
// work taught. In the work folder W of a work id ("工件/chat/w-…"):
//   进度.md            every item: id, executor, task, status, progress
//   断点.md            where the work stopped and what comes next
//   <item>/状态.md     goal and conditions of the item in hand
//   <item>/总结.md     the summary of a closed item
//   <item>/经验.json   the experience of a successful item, until settled
//   总结.md            the summary of the whole list
// and, per kind of work, the settle queue "工件/chat/待结算.txt" (or job) of
// completed work ids whose experiences wait to be kept.
//
// Every scene and summary text is passed through the ledger's password
// masking (ops::Redact) before it is written; experience texts also through
// the memory's privacy mask. Files are written whole and atomically (0644,
// folders 0755); the queue is appended to. No locks of the process are
// held; the queue file is guarded by a file lock of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "kernel/memory/experience.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

// How one item ended.
struct ItemOutcome {
  std::string Conclusion;         // "ok", "fail", "stall", "cancel" or "reverted"
  std::string Result;             // what came of it, in words
  std::vector<std::string> Dont;  // lessons: "<tool function>：<what went wrong>"
  std::vector<memory::Step> Steps;        // the tool calls made for it
};

// The conclusion as written: the given text when, trimmed, it is one of
// the five; otherwise "stall".
std::string writtenConclusion(std::string_view conclusion);

// Rewrites 进度.md and 断点.md of the work folder, and 状态.md of the item
// in hand (the item `itemID` names, else the current item). Nothing for a
// blank site folder or work id; file errors are ignored.
void RefreshScene(std::string_view siteFolder, std::string_view workID, std::string_view runID,
                  std::string_view stopReason, const WorkList& list, std::string_view itemID);

// Writes <item>/总结.md ("turn" for an item without id). For "ok" it also
// writes the item's experience to 经验.json when it has steps; for any
// other conclusion it removes 经验.json. Nothing for a blank site folder or
// work id. Returns the folder's and the summary's write errors.
core::Status WriteItemSummary(std::string_view siteFolder, std::string_view workID, const WorkItem& item,
                              const ItemOutcome& outcome);

// Writes the work folder's 总结.md for the whole list. Nothing for a blank
// site folder or work id. Returns the folder's and the file's errors.
core::Status WriteWorkSummary(std::string_view siteFolder, std::string_view workID, std::string_view conclusion,
                              const WorkList& list);

// Appends the trimmed work id to the settle queue of its kind. Failures are
// silent.
void QueueSettle(std::string_view siteFolder, std::string_view workID);
// Takes the whole queue of `kind` ("chat" or "job"): its ids, trimmed, each
// once, in file order; the file is gone afterwards. An id appended while the
// queue is being taken is never lost: it lands in the next queue.
std::vector<std::string> takeQueue(std::string_view siteFolder, std::string_view kind);
// takeQueue, then the trimmed `workID` when it is not blank and not yet
// listed.
std::vector<std::string> SettleIDs(std::string_view siteFolder, std::string_view kind, std::string_view workID);
// Reads and removes every 经验.json in the item folders of the works (in
// folder name order) and returns those that decode and ended "ok".
std::vector<memory::Experience> TakeSuccess(std::string_view siteFolder, const std::vector<std::string>& workIDs);

// The experience a closed item leaves: nothing for a stall, for an item
// without steps, for a failure that is not the business's own (a tripped
// circuit, unfinished work, a time-out) and for one whose result tells of a
// time-out or broken connection; otherwise the masked, prepared record.
memory::Experience ExperienceFromSummary(const WorkItem& item, const ItemOutcome& outcome);
// True for "ok", "cancel" and "reverted"; for "fail" when its result and
// lessons hold neither "熔断" nor "未收尾" nor a time-out text; else false.
bool businessFailure(std::string_view conclusion, const ItemOutcome& outcome);
// The lessons worth keeping: trimmed, not blank, not about a time-out, and
// with a head (the text before the first "：" or ":") that is not blank,
// "failwork" or "api".
std::vector<std::string> usableDont(const std::vector<std::string>& lessons);
// "无" for no steps; else the generalised steps text, password-masked.
std::string stepsLine(const std::vector<memory::Step>& steps);

// The short hand-off note of the item in hand for an agent: the item, its
// targets, its done-when, the raw error, its ids and the index paths of the
// work folder. "" when there is no work id, no item id and no error.
std::string StepSliceText(std::string_view workID, std::string_view rawError, const WorkItem& item);

// Gives a list up at the user's word: every open item gets a "cancel"
// summary and the scene is refreshed with "用户放弃", the work gets a
// "cancel" summary and is recorded as closed in the ledger. The list file
// is left as it is. Steps that fail are skipped; always succeeds.
core::Status AbandonWork(std::string_view siteFolder, std::string_view workID, std::string_view sessionID,
                         const core::Clock& clock = core::systemClock());

}  // namespace tevako::kernel::work
