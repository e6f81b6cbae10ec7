// The plan agent's four work-list tools: setworklist writes or rewrites the
// session's list from the planner's item lines, donework and failwork close
// the current item (finish.h), clearwork abandons the list. Worklist is the
// one run function of the four; the kernel binds it with WorklistSpecs.
//
// The list itself, its file 清单.md, the parsing of item lines and every
// rule about dependencies, routing and failures belong to the work-list
// engine; this layer decides how a new list is checked and completed before
// it is saved, what of the previous list survives a rewrite, when the
// session gets a new work id, and what the planner is told.
//
// Runs on the turn's thread; no locks of its own (the engine locks the work
// file while it saves). The Env may be null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::tool::work {

// The direct capabilities (executor local or api) one exec item may bind;
// page-read beside page-edit rides free.
inline constexpr size_t capSlots = 4;

// The four tools as offered to the plan agent, in the order setworklist
// (items), donework (progress), failwork (reason), clearwork.
const std::vector<llm::ToolSpec>& WorklistSpecs();

// Runs one of the four tools. Another name fails with "没有这项功能：<name>";
// without an Env or a State every call fails with "没有会话，不能改待办".
// Absent arguments read as empty texts.
core::Result<std::string> Worklist(Env* e, const llm::ToolCall& call);

// Gives the session a work id unless it has one worth keeping: a time-job
// run keeps its id; a chat keeps it while its stored list has an open item
// or waits on a route. Otherwise a new id ("w-…", "j-0-…" in a time-job run)
// and no pending work. Nothing without a State.
void ensureWork(Env* e);

// Binds the capabilities of every exec item: at most capSlots direct ones
// (ItemCaps), followed by the needs the planner named exactly that are not
// direct. One note per item whose direct candidates exceed capSlots, naming
// those left out. Other executors' items are left alone.
std::vector<std::string> fillItemNeeds(kernel::work::WorkList& list);

// The new list of a rewrite with what the stored list knew of its items:
// for each new item whose id names a stored one, the stored yield, loaded
// capabilities and overflow count; a stored "done" or "fail" unless the
// executor or the task changed (then "pending" with its failures
// forgotten); the progress unless the task changed.
kernel::work::WorkList carryMatchedWorkState(const kernel::work::WorkList& oldList, kernel::work::WorkList newList);

// True when both trimmed tasks are non-empty and differ.
bool workWhatChanged(const kernel::work::WorkItem& oldItem, const kernel::work::WorkItem& newItem);

}  // namespace tevako::kernel::tool::work
