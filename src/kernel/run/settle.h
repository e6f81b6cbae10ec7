// The shell's entries at the edges of a turn: undoing a turn, settling a
// work ticket the operator picked up again, gave up or put aside, and
// dismissing the close note. All are called between turns.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/dialogue/state.h"
#include "kernel/run/runner.h"
#include "kernel/tool/api/undo.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::run {

// Undoes run `runID` of the site (a blank id: the last run of any session)
// through a bare tool environment that knows only the folder, the server
// call and the delete confirmation. With `user` (the shell always sets it)
// only foreground runs are undone and high-risk compensations ask first.
// The undo's error passes unchanged ("没有站点目录" for a blank folder).
core::Result<tool::api::UndoReport> UndoWorkspace(std::string_view siteFolder, std::string_view runID, bool user,
                                                  tool::ServerExecFn serverExec, tool::AllowDeleteFn allowDelete);

// The operator's word on work ticket `workID`, the action compared exactly
// after trimming: "放弃"/"abandon" cancels its open items (and unbinds it
// when it is the bound work); "继续"/"continue" binds the state to it unless
// another bound work still has open items; anything else puts it aside and
// changes nothing. Returns the message for the operator; never fails (""
// for a null state). The caller saves the state.
std::string SettleWork(std::string_view siteFolder, dialogue::State* state, std::string_view workID,
                       std::string_view action);

// Clears the runner's close note; nothing for an absent runner.
void DismissClose(Runner* r);

}  // namespace tevako::kernel::run
