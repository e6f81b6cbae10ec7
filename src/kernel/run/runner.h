// The turn kernel of one site: the Runner, the hooks the shell lends it and
// what a turn returns.
//
// The shell makes one chat runner per open site folder and keeps it while
// the site stays open, and one detached runner (DetachSession set) for each
// time-job run. A runner owns its site's dialogue state, the turn guard and
// the tool environment; the shell lends it its services through Hooks,
// which it binds anew before every turn. The runner calls back into the
// shell only through those hooks.
//
// Fields in upper camel case belong to the shell's side of the contract:
// the shell sets them when it makes the runner (Dir, Blocks, DetachSession,
// JobID, the session and work ids of a detached State) or reads them after
// a turn (CloseNote). Fields in lower camel case are the kernel's own: only
// this package's files read or write them; the turn's stages and the agent
// tree live in further files of the package (internal/turn.h declares what
// they share).
//
// Threads: one turn at a time per runner, enforced by `busy` (see
// internal::enterTurn). Everything else is touched only by the thread that
// runs the turn, or by the shell between turns; the kernel starts no
// threads and takes no locks. The entries below are called between turns,
// never while a turn runs on the same runner.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/dialogue/state.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/guard/guard.h"
#include "kernel/guard/model.h"
#include "kernel/llm/remote.h"
#include "kernel/memory/blocks.h"
#include "kernel/memory/memory.h"
#include "kernel/run/errors.h"
#include "kernel/text/similarity.h"
#include "kernel/tool/env.h"
#include "kernel/tool/ext.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::run {

// What the shell lends the kernel for one turn. Every function may be
// empty: PickChat, PaintPick and PickVector are then skipped, the others
// are handed on as they are. A model "ready" means llm::Remote::Ready.
struct Hooks {
  // The turn's default chat model; none counts as no model.
  std::optional<llm::Remote> Model;
  std::string SiteOrigin;   // origin of the signed-in site (trimmed on use)
  std::string PreviewBase;  // the loopback preview server ending in "/", or "" (trimmed on use)
  std::vector<std::string> ExtToolPaths;        // configured outside executables
  std::vector<tool::MCPServerConfig> MCPServers;  // configured MCP servers
  tool::LocalExtraFn LocalExtra;                // the window tools (language, theme, site switch)
  tool::ServerExecFn ServerExec;                // one site-API request against the CMS
  std::function<void(const guard::ToolNote&)> OnTool;  // every tool-progress note; empty for a detached runner
  std::function<void(std::string_view text)> OnDelta;  // streamed reply text; empty for a detached runner
  tool::AllowDeleteFn AllowDelete;              // success lets a high-risk write go ahead
  tool::DropKnowledgeFn DropKnowledge;          // deletes the server copies of linked documents
  std::function<llm::Remote(std::string_view agent)> PickChat;  // the model of an agent (by display name)
  std::function<llm::Remote()> PaintPick;       // the image model
  tool::PaintNamesFn PaintNames;                // names of the usable image models
  tool::VisionPickFn VisionPick;                // the image-reading model
  std::function<llm::Remote()> PickVector;      // the embedding model
};

// What one turn returns.
struct AgentReply {
  std::string Say;                     // the reply for the user
  std::vector<std::string> Questions;  // questions for the user, one per entry
  std::string LastAgent;               // display name of the agent that answered ("接待", "修改计划", …)
  std::vector<std::string> Results;    // the guard's result lines of the turn, in call order
  std::vector<std::string> Changed;    // site paths written, "/" separated, each once, first-seen order

  friend bool operator==(const AgentReply&, const AgentReply&) = default;
};

// What a turn ends with: the reply and, when the turn ended early, its
// error. With an error the reply holds what the turn had got to (the
// partial result of a stopped run), or nothing.
struct TurnOutcome {
  AgentReply reply;
  std::optional<core::Error> error;
};

// The turn's route prediction.
struct routeTurn {
  memory::Route predicted;
  text::Vector vec;    // the query vector
  std::string tag;     // the vector's model tag
  std::string actual;  // the first agent other than the reception agent that worked this turn
};

class Runner {
 public:
  Runner() = default;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  std::string Dir;                  // the site folder; set at creation, never changed
  memory::Blocks* Blocks = nullptr;  // borrowed, may be null: opened and closed by the shell
  dialogue::State State;            // the conversation state; saved by SaveRound
  run::Hooks Hooks;                 // what the shell lends; replaced as a whole by Bind
  kernel::guard::Guard guard;       // the turn's watchdog; reset at every turn start
  tool::Env tools;                  // the tool environment; reset and rewired at every turn start
  std::optional<core::Context> workCtx;  // the running turn's context (the stop button cancels it)
  memory::Recalled recalled;        // memories recalled for this turn
  std::set<std::string> touched;    // per-turn marks ("本轮已派执行者", …)
  std::map<std::string, memory::Recalled> expCache;  // per-turn experience recalls
  routeTurn route;                  // the turn's route prediction
  dialogue::IntentResult turnIntent;  // the intent of this turn's message
  bool DetachSession = false;       // a time-job runner: no session saved, no checkpoint, no page notes
  int64_t JobID = 0;                // the time job (detached runners only)
  work::CloseNote CloseNote;        // open work a closing chat or job reports; read by the shell
  std::string turnStartWork;        // State.WorkID when the turn began
  bool rolledThisTurn = false;      // the session rolled over during this turn
  std::atomic<bool> busy{false};    // a turn is running on this runner
  bool choiceReplayed = false;      // this turn replayed the user's choice straight to a child agent
  std::string pendingScheme;        // a scheme made this turn, waiting to become State.PendingPlan
  std::string childNotes;           // briefs of this turn's follow-up child results, one per line

  // The source of "now" for ids, deadlines and logs; tests fix it.
  const core::Clock* clock = &core::systemClock();
  // How the turn's agent models are asked; unset means the model client.
  // Only tests replace it.
  guard::Completer complete;
  // The embedding client the memory handle points at (memory::Memory
  // borrows its embedder); remade by each internal::memory call.
  std::optional<memory::ModelEmbedder> vectorEmbedder;

  // Runs one turn for the user's text: prepare, execute, drive the
  // follow-ups, commit. Fails at once with ErrBusy while another turn runs
  // on this runner. On every way out the turn's ledger run is closed, then
  // the runner is free again.
  TurnOutcome RunAgents(const core::Context& ctx, std::string_view text);

  // Replaces the hooks as a whole.
  void Bind(run::Hooks hooks);

  // The trimmed run id of the current or last turn.
  std::string LastTurnID() const;

  // On entering a site, after LoadSitePortrait: loads the saved dialogue
  // state (a failure is logged "读取会话失败" and loading goes on), moves a
  // legacy work list once into a work folder, writes the summaries of runs
  // that never ended and closes them, prunes the ledger and day logs, then
  // long-term memory. Reports nothing.
  void LoadSession();

  // State.Known ← the site portrait of Blocks (the template when none is
  // stored); a read failure is logged "读取画像失败" and Known still takes
  // the template.
  void LoadSitePortrait();

  // Saves State into the site's dialogue-state row. Nothing, and success,
  // for a detached runner. A failure is logged "会话保存失败" and returned.
  core::Status SaveRound();

  // After the shell undid a turn: the page-saved mark, the publish
  // permission (also the session constraint) and the proof of work are
  // cleared, then the state is saved.
  void ClearAfterUndo();

  // Clears the paint-down mark of the session and of the tool environment,
  // then saves the state.
  void ClearPaintDown();

  // The operator's new chat (the shell refuses it while a turn runs): the
  // session rolls (not for a detached runner), the pending question, plan
  // and last topic are cleared, the checkpoint dropped and the state saved.
  // The old work folders stay on disk.
  void ResetChat();

  // Before the shell leaves the site for another: a pending experience
  // candidate is dropped and the state saved; nothing else.
  void LeaveSite();

  // When a time-job run closes: its finished work items' experiences
  // become memories (no negation check).
  void SettleJobExperience();
};

// Runner::RunAgents; "没有执行器" and an empty reply for an absent runner.
TurnOutcome RunAgents(Runner* r, const core::Context& ctx, std::string_view text);
// Runner::LastTurnID, and "" for an absent runner.
std::string LastTurnID(const Runner* r);
// Runner::SaveRound, and success without doing anything for an absent runner.
core::Status SaveRound(Runner* r);
// Runner::ResetChat, LeaveSite and SettleJobExperience; nothing for an
// absent runner.
void ResetChat(Runner* r);
void LeaveSite(Runner* r);
void SettleJobExperience(Runner* r);

}  // namespace tevako::kernel::run
