/*
 * Carries out the operator's decisions on past runs and work tickets. UndoWorkspace builds a
 * short-lived tool environment around one run and passes it to the undo. SettleWork edits the
 * dialogue state it is given and answers with a fixed message, leaving the saving to its caller.
 */
#include "kernel/run/settle.h"

#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/work/summary.h"
#include "kernel/work/workspace.h"
#include "ops/undo_available.h"

namespace tevako::kernel::run {
namespace {

constexpr std::string_view kAbandoned = "已放弃这张单。";
constexpr std::string_view kOtherOpen =
    "当前会话已有另一张未收口单，不替换、不合并。先把当前单放弃或搁置，再绑定旧单。";
constexpr std::string_view kArchivesGone = "存档已经不在，只能接着做、不能撤回。";
constexpr std::string_view kResumed = "已接上这张单，下一步先看断点。";
constexpr std::string_view kSetAside = "先搁着。旧单还在，新会话按空待办走。";

}  // namespace

core::Result<tool::api::UndoReport> UndoWorkspace(std::string_view siteFolder, std::string_view runID, bool user,
                                                  tool::ServerExecFn serverExec, tool::AllowDeleteFn allowDelete) {
  // A fresh state carries no session id, so a blank run id finds the last
  // run over every session.
  dialogue::State state;
  tool::Env env;
  env.Dir = std::string(siteFolder);
  env.ServerExec = std::move(serverExec);
  env.AllowDelete = std::move(allowDelete);
  // The environment points at a local state, so nothing may use it after UndoRun returns.
  env.State = &state;
  env.TurnID = std::string(runID);
  return tool::api::UndoRun(&env, runID, user);
}

std::string SettleWork(std::string_view siteFolder, dialogue::State* state, std::string_view workID,
                       std::string_view action) {
  if (state == nullptr) return "";
  const std::string work(core::text::trim(workID));
  const std::string_view act = core::text::trim(action);

  if (act == "放弃" || act == "abandon") {
    (void)work::AbandonWork(siteFolder, work, state->SessionID);
    // Giving up some other ticket must not unbind the work the session is on, so the binding goes
    // only when the ids match.
    if (work == state->WorkID) {
      state->WorkID.clear();
      state->PendingWork.clear();
    }
    return std::string(kAbandoned);
  }
  if (act == "继续" || act == "continue") {
    // Picking up the ticket that is already bound skips this check. With A bound and B asked for,
    // B is refused while A has open items and replaces A once it has none.
    if (!state->WorkID.empty() && state->WorkID != work) {
      // A list that is missing or cannot be read counts as no open work.
      std::optional<work::WorkList> other = work::ReadScoped(siteFolder, state->WorkID);
      if (other && other->HasPending()) return std::string(kOtherOpen);
    }
    state->WorkID = work;
    state->ResumeWork = work;
    state->ResumeInject = true;
    // The ticket is bound by now whatever this finds; the result only picks the message. The
    // warning needs a work that was archived and has no archive left, so one never archived gets
    // the ordinary answer.
    auto [archived, anyLeft] = ops::UndoAvailable(siteFolder, work);
    if (archived && !anyLeft) return std::string(kArchivesGone);
    return std::string(kResumed);
  }
  return std::string(kSetAside);
}

void DismissClose(Runner* r) {
  if (r == nullptr) return;
  r->CloseNote = work::CloseNote{};
}

}  // namespace tevako::kernel::run
