// What the files of the turn kernel share: the start of a turn, the wiring
// of the guard and the tool environment, the pickers of long-term memory
// and the painter, the run log, and the scene, work-list, checkpoint and
// summary helpers the stages call. Each takes the runner it works on and
// runs on the turn's thread (or on the shell's, between turns).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "kernel/dialogue/state.h"
#include "kernel/guard/circuit.h"
#include "kernel/memory/memory.h"
#include "kernel/run/runner.h"
#include "kernel/tool/env.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::run::internal {

// ---- The turn's entry and exit ----

// Holds a runner's busy flag for one turn. On destruction, on every way out
// of the turn: first the ledger run of the environment's TurnID (when not
// blank) is closed, its error ignored; then the flag is released.
class TurnLease {
 public:
  explicit TurnLease(Runner& r) : r_(&r) {}
  TurnLease(TurnLease&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  TurnLease(const TurnLease&) = delete;
  TurnLease& operator=(const TurnLease&) = delete;
  TurnLease& operator=(TurnLease&&) = delete;
  ~TurnLease();

 private:
  Runner* r_;
};

// Takes the runner's busy flag for a turn (false → true, atomically).
// Fails with ErrBusy, changing nothing, while another turn holds it; with
// "没有执行器" for an absent runner.
core::Result<TurnLease> enterTurn(Runner* r);

// ---- Turn start ----

// The common start of every turn: the turn's context and start work id;
// the guard's per-turn reset (guard::Guard::Reset); the tool environment's
// reset, then ensureIDs; the main model and whether it is local; the open
// items of the live work list; the read limit and deadline (a local model:
// no read limit, now + 1200 s; otherwise 5 reads, now + 300 s); the paint
// and publish marks from the session constraints; the per-turn fields
// cleared; then wire and syncWorkFile.
void beginTurn(Runner& r, const core::Context& ctx);

// The session, work and run ids of the turn, and the guard's trace tags.
// Detached: a blank session id becomes "job-<job>-<ns>", a blank work id
// "j-<job>-<ns>", a blank TurnID the session id. Chat: a blank session id
// becomes "chat-<ns>" and TurnID always a new "run-<ns>".
void ensureIDs(Runner& r);

// The turn's main model: the Model hook, or PickChat("接待") when that is
// set and ready; none without either.
std::optional<llm::Remote> mainModel(const Runner& r);

// Wires the guard (folder, page hooks, tool descriptions, recorder, scene,
// pending paths, overflow hand-off) and the tool environment (folder,
// context, the runner's State, blocks, hooks, main model, painter, notes,
// memory) for the turn; returns the environment.
tool::Env& wire(Runner& r);

// The guard's record of one tool call (its OnRecord): appends the step
// "name=value" pairs joined by "，" to the environment's StepLog; after a
// successful "setworklist" raises (never lowers) guard.WorkItems to the
// live list's open items; after a failure notes it with the guard's last
// error (tool::NoteToolFail).
void recordCall(Runner& r, std::string_view tool, const guard::Args& args, bool ok);

// ---- Pickers ----

// A long-term memory handle on the site: with the PickVector model as its
// embedder only when the hook is set and the model ready; traces to the
// run log; memory work reported as the progress notes "记忆".
memory::Memory memory(Runner& r);

// The image model of the PaintPick hook when it is set and ready, with its
// name; else none and "".
tool::PainterPick painter(const Runner& r);

// ---- The run log ----

// One run-log entry with the guard's session, run and work ids (the guard's
// folder is set to the runner's first).
void note(Runner& r, std::string_view title, std::string_view body);

// ---- Scene and work list ----

// State.PendingWork ← the work folder's 清单.md, when State.WorkID is set
// and the file can be read; otherwise nothing changes.
void syncWorkFile(Runner& r);

// The state's live work list: the pending list scoped to the state's work
// in the runner's folder.
work::WorkList liveList(const Runner& r);

// The hand-off slice of the live list's current item (an empty item when
// none is current) with the environment's last failure.
std::string sceneNote(const Runner& r);

// Rewrites the scene files of the live list's work folder (nothing without
// a site folder), then guard.Scene ← sceneNote.
void refreshScene(Runner& r);

// Keeps `list` as the state's live list: its work id, else the state's;
// PendingWork ← the list encoded with that id; with a folder and an id,
// 清单.md is written (a refusal is ignored) and the scene files rewritten
// with `runID` and `lastFail`.
void saveLiveList(std::string_view dir, dialogue::State& state, std::string_view runID,
                  std::string_view lastFail, work::WorkList list);

// ---- Session housekeeping ----

// For every run the ledger still lists as open without a stall note and
// that belongs to a work: the item summary "未收尾" (conclusion "stall") of
// the run's item (or "turn"), then the run's stall note marked written. A
// ledger that cannot be read skips the repair.
void repairStalls(Runner& r);

// The guard's emergency hand-off after a context overflow: the scene is
// refreshed, the summary replaced by a hand-off sheet, the topic cut at the
// latest chat row, the step logged and the state saved. The turn goes on.
void overflowHandoff(Runner& r);

// Forgets the waiting run. Detached: the three checkpoint fields of State
// only. Chat: also the stored checkpoint; a failure is logged "清除检查点失败".
void dropCheckpoint(Runner& r);

// Folds the reply's summary section into State.Summary; logs a cut, and
// saves when the summary changed.
void keepSummary(Runner& r, std::string_view reply);

// When the reply marks a fresh topic: the summary reset to 400 characters,
// the pending plan, question and experience cleared, the topic cut at the
// latest chat row, both steps logged and the state saved.
void compressTopic(Runner& r, std::string_view reply, std::string_view userText);

}  // namespace tevako::kernel::run::internal
