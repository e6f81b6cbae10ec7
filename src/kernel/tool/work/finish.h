// Closing the current item of the session's work list: the body of
// donework and failwork.
//
// A done item must show proof that its executor did something and must pass
// its done-when conditions against the site files before it is ticked; a
// tick refused by the done-when check counts against the item (three such
// stalls and the planner is told to give it up). A failed item is routed by
// its reason through the engine. Either way the item's yield is recorded,
// its summary written into the work folder, the list saved and the planner
// told what the list looks like now. Ticking the last open item closes the
// whole work: scene, work summary, the session's summary line, the ledger's
// work row and the queue of experiences to settle.
//
// Runs on the turn's thread; no locks of its own. Errors of summaries,
// scene files, experiences, the ledger row and the settle queue are not
// reported: the list is what counts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::tool::work {

// Done-when refusals after which the planner is told to give the item up.
inline constexpr int64_t kStallLimit = 3;

// Closes the current item as done (with `progress`, as given) or as failed
// (with `reason`, trimmed by the caller). Fails with "当前没有待办" without a
// list, returns the work_proof and done_when refusals as errors, and any
// error of saving the list unchanged. Answers "没有未完成项。" when no item
// is current.
core::Result<std::string> finishWork(Env* e, bool done, std::string_view reason, std::string_view progress);

// Writes the item's summary (status "ok", "fail" or "reverted") into the
// session's work folder with the turn's steps, refreshes the scene, and for
// a failed or reverted item keeps what it taught (keepSummaryExperience).
// Nothing without an Env, a State or a work id.
void writeItemSummary(Env* e, const kernel::work::WorkList& list, std::string_view status,
                      const kernel::work::WorkItem& item, std::string_view say, const std::vector<std::string>& lessons);

// Keeps the experience of the item's summary in the site's memory when it
// has at least one step. Failures are ignored.
void keepSummaryExperience(Env* e, std::string_view status, std::string_view say,
                           const std::vector<std::string>& lessons, const kernel::work::WorkItem& item);

// Records the work as "closed" in the ledger, under the turn's run id (a
// new one when the turn has none).
core::Status noteWorkClosed(Env* e, std::string_view workID);

// The lesson a failure leaves: "<function>：<error>" of the turn's last
// failed tool call (its error, else the reason); empty without an Env, when
// no tool failed, when it was failwork or api, or when the failure was a
// time-out, a broken connection or the like, which teaches nothing.
std::string failDont(const Env* e, std::string_view reason);

}  // namespace tevako::kernel::tool::work
