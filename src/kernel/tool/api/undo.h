// Undo of what the agents changed: one run (an agent turn or a time-job
// run), a whole work list, or one item of it. Local files come back from
// the ledger's archives first; back-office writes are then covered newest
// first (cover.h). The report names what came back, what was covered, what
// stays as it is and why, and what was covered only in part.
//
// Runs on the caller's thread and holds no lock of its own; each ledger
// operation takes the ledger's lock for its own duration. Server calls and
// consent questions block until they return.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "ops/step.h"

namespace tevako::kernel::tool::api {

// The result of an undo or of covering a turn's writes.
struct UndoReport {
  std::string RunID;                   // the run undone (UndoRun only)
  std::vector<std::string> Files;      // local paths restored, in the ledger's order
  std::vector<std::string> Covered;    // one text per compensated server write
  std::vector<std::string> Uncovered;  // one text per write left as it is, with the reason
  std::vector<std::string> Partial;    // notes on compensations that differ from the prior state
  std::string Message;                 // the summary sentence, or a refusal text
  bool CanRevert = false;              // the step undo produced this report
};

// Said when a run or work to undo holds no undoable step.
inline constexpr std::string_view kNothingToUndo = "上一轮没有进行任何文件修改，无需撤销。";
// Said when a foreground undo names a time job's run or work.
inline constexpr std::string_view kNoForegroundUndo = "没有可撤回的前台改动";

// Undoes the run `runID`; a blank id means the last run of the session of
// e->State (any session without a state). With `foregroundOnly`, a job's
// run is refused with kNoForegroundUndo and job-tagged steps are skipped.
// Fails with "没有站点目录" for a null Env or blank Dir, with the ledger's
// error when the last run or the steps cannot be read (nothing changed
// then), and with the local restore's error (files restored before it stay
// restored, no server call made, the marks of the turn kept).
core::Result<UndoReport> UndoRun(Env* e, std::string_view runID, bool foregroundOnly);

// Undoes the steps of work `workID`, of item `itemID` only when that is not
// blank, over every month from the work's own. Errors as UndoRun. RunID of
// the report stays empty.
core::Result<UndoReport> UndoWork(Env* e, std::string_view workID, std::string_view itemID, bool foregroundOnly);

// The undo of listed steps (oldest first): uncovered, unfailed "local" and
// "api" steps (job-tagged ones skipped with `foregroundOnly`); local first,
// then the api steps covered newest first on a background context with the
// operator asked, then the turn's publish marks cleared and the reverted
// items summarised. The error is the local restore's; `out` holds the
// report so far either way.
core::Status undoSteps(Env* e, const std::vector<ops::Step>& steps, bool foregroundOnly, UndoReport& out);

// The summary sentence of a report from Files, Covered, Uncovered and
// Partial ("已撤回 N 处本地文件" / "已盖回后台" / "没有可撤回的文件改动",
// then "。已盖回：…", "。未覆盖：…", "。未完全盖回：…").
std::string undoMessage(const UndoReport& r);

// What an undo takes back of the turn's permissions: the page-saved mark,
// the publish permission (in the state's constraints too) and the proof of
// work. A null Env does nothing.
void clearPublishMarks(Env* e);

// The undoturn tool on its positional arguments (item). Errors:
// "没有会话，不能撤销" without an Env; "当前没有待办单，只能撤上一轮：item
// 留空再调 undoturn" for an item without a work list; "撤销改动失败：<why>"
// when the undo fails. `storeRoot` and `storeTurn` fill a blank Dir and
// TurnID of the Env.
core::Result<std::string> undoTurn(Env* e, const std::vector<std::string>& args, std::string_view storeRoot,
                                   std::string_view storeTurn);

}  // namespace tevako::kernel::tool::api
