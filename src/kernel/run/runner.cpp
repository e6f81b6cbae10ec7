/*
 * Loads, saves and resets what a runner keeps between turns. State and tools hold some marks
 * twice, so the clearing methods change both copies before SaveRound writes the state. Storage
 * failures while loading are noted and the work goes on with what is there.
 */
#include "kernel/run/runner.h"

#include <utility>

#include "core/text.h"
#include "kernel/memory/blocks.h"
#include "kernel/run/internal/turn.h"
#include "kernel/tool/proof.h"
#include "kernel/work/workspace.h"
#include "ops/prune.h"

namespace tevako::kernel::run {

void Runner::Bind(run::Hooks hooks) { Hooks = std::move(hooks); }

std::string Runner::LastTurnID() const { return std::string(core::text::trim(tools.TurnID)); }

void Runner::LoadSession() {
  if (core::Status st = dialogue::Load(Dir, &State); !st.ok()) {
    internal::note(*this, "读取会话失败", st.error().message());
  }
  // A legacy list becomes a work of its own first, so that the stall repair
  // and the prune that follow see it as one.
  (void)work::MigrateLegacyWork(Dir, *clock);
  // Runs that never ended are closed and summarised before the prune removes old records.
  internal::repairStalls(*this);
  ops::Prune(Dir, clock->now());
  internal::memory(*this).Prune();
}

void Runner::LoadSitePortrait() {
  memory::Portrait portrait = memory::LoadPortrait(Blocks);
  if (!portrait.ReadError.ok()) internal::note(*this, "读取画像失败", portrait.ReadError.error().message());
  State.Known = std::move(portrait.Text);
}

core::Status Runner::SaveRound() {
  if (DetachSession) return {};
  core::Status st = dialogue::Save(Dir, State);
  // Noted here as well as returned, because callers in this class drop the status and the note is
  // then the only trace.
  if (!st.ok()) internal::note(*this, "会话保存失败", st.error().message());
  return st;
}

void Runner::ClearAfterUndo() {
  tools.PageSaved = false;
  tools.PublishOK = false;
  tool::clearWorkProof(&tools);
  // The permission is held in the tool environment and in the session constraints; clearing one
  // alone would leave the other granting it.
  State.Constraints.PublishOK = false;
  (void)SaveRound();
}

void Runner::ClearPaintDown() {
  State.Constraints.PaintDown = false;
  tools.PaintDown = false;
  (void)SaveRound();
}

std::string LastTurnID(const Runner* r) { return r ? r->LastTurnID() : std::string(); }

core::Status SaveRound(Runner* r) { return r ? r->SaveRound() : core::okStatus(); }

}  // namespace tevako::kernel::run
