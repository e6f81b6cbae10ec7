// The turn guard: the watchdog of one chat turn.
//
// The turn kernel keeps one Guard inside each site runner (by value, never
// shared between runners), resets it at the start of every turn and fills
// its hooks; every guarded model call (ChatModel) and guarded tool call
// (Tool) of the turn holds a pointer to it. It carries the turn's budget
// (model calls started, the call limit's inputs, the deadline), per-agent
// failure counts and the first stop error, the record of every tool call and
// one result line per finished call, the circuit-breaker and tool-hold state,
// the site folder and trace tags, and the hooks through which progress and
// streamed text reach the page.
//
// No locks: the agent framework runs every agent, model call and tool call
// of a turn on the turn's own thread, one after another. Hooks are called on
// that thread too.
//
// The hooks others set into the guard, in one place. Each may be left
// unset; the guard then does without what it would give.
//   Guard::Describe       the short description of a tool for progress notes;
//                         set by the turn kernel from the tool routing's
//                         descriptions.
//   Guard::TakePaths      drains the paths the tool environment recorded as
//                         changed; set by the turn kernel for each turn.
//   Guard::OnRecord       the kernel's step record of each guarded call;
//                         set by the turn kernel.
//   Guard::OnTool, OnDelta, OnOverflow, Refresh
//                         progress and streamed text for the page, the
//                         emergency hand-off and the scene refresh; set by
//                         the turn kernel (the page hooks come from the
//                         application, and are unset for time jobs).
//   ChatModel::Narrow     per-call narrowing of an agent's tool list
//                         (model.h); set by the turn kernel for the
//                         executor agents.
//   ChatModel::System     per-call extra system text (model.h); set by the
//                         turn kernel.
//   SetReadOnlyTool       the process-wide read test of back-office functions
//                         (circuit.h); installed once at start by the
//                         site-API tool family.
// What the guard knows of tools by name comes from the tool catalogue
// (kernel/catalog), not from hooks.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/message.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/guard/circuit.h"
#include "kernel/guard/errors.h"
#include "kernel/llm/tools.h"

namespace tevako::kernel::guard {

// One guarded tool call of the turn.
struct Call {
  std::string Agent;  // the calling agent
  std::string Name;   // the tool
  guard::Args Args;   // after credential masking
  bool OK = false;    // ran without error (or came from the read cache) while the turn was live
  std::vector<std::string> Paths;  // paths the call changed; empty when not OK

  friend bool operator==(const Call&, const Call&) = default;
};

// One tool-progress note for the page.
struct ToolNote {
  std::string Name;
  std::string Status;  // "running", "done" or "failed"
  std::string Line;    // ToolMark of the name and the line
  std::string Desc;    // the tool's short description, "" when none

  friend bool operator==(const ToolNote&, const ToolNote&) = default;
};

// {"name","status","line","desc"}, compact.
std::string toJson(const ToolNote& note);

// The one-line result of a tool call: the line trimmed and cut before its
// first line break (trimmed again); the name alone for an empty line;
// otherwise name + "：" + line, cut to 72 characters with "…". The shell
// rebuilds tool rows from stored result lines with the same function.
std::string ToolMark(std::string_view name, std::string_view line);

class Guard {
 public:
  // --- Budget and tags. The kernel sets these after Reset (see there). ---
  int ModelCalls = 0;  // model calls admitted by Begin in this turn
  // Open items of the live work list; input of the call limit. Raised, never
  // lowered, after a successful "setworklist".
  int WorkItems = 0;
  std::map<std::string, int> SubFails;  // failed model calls per agent in this turn
  // One ToolMark per tool call that finished as "done" or "failed", in order.
  std::vector<std::string> Lines;
  std::function<void(const ToolNote&)> OnTool;  // page hook for progress; unset for time jobs
  // The short description of a tool for the page ("" when unknown).
  std::function<std::string(std::string_view tool)> Describe;
  std::function<void(std::string_view text)> OnDelta;  // page hook for streamed model text
  std::string Dir;         // the site folder: traces and context logs go under it
  bool LocalWide = false;  // the turn's model is local: no call limit
  core::SysTime TurnDeadline{};  // the epoch means none
  std::vector<Call> Calls;       // every guarded tool call of the turn, in order
  std::string WorkFile;          // target file of the item being carried out
  std::string WorkItemID;        // the item being carried out: keys its circuit and log folder
  int LastPromptTokens = 0;  // largest estimated prompt of the reception agent in this turn
  int PrevPromptTokens = 0;  // LastPromptTokens of the previous turn
  // Drains the paths the tool environment recorded as changed since the last call.
  std::function<std::vector<std::string>()> TakePaths;
  // The kernel's emergency handoff; run at most once per turn.
  std::function<void()> OnOverflow;
  // Called once per recorded tool call with the name, the masked arguments and success.
  std::function<void(std::string_view tool, const Args& args, bool ok)> OnRecord;
  std::string LastErr;             // error text of the last guarded tool call; "" after a success
  std::function<void()> Refresh;   // the kernel's scene refresh (sets Scene again)
  std::string SessionID;           // trace tag
  std::string RunID;               // trace tag
  std::string WorkID;              // trace tag: the live work list
  std::string Scene;               // where the work stands; added to emergency prompts and summaries
  bool CircuitOpen = false;        // the circuit is open …
  std::string CircuitAgent;        // … for this agent, or for every agent when ""
  const core::Clock* clock = &core::systemClock();  // the source of "now"; tests fix it

  // Clears what belongs to one turn: the counts, failure counts, lines and
  // calls, WorkFile and WorkItemID, the holds, the circuit and its last trip,
  // the overflow mark, LastErr, the open circuit, the stop error and the
  // deadline; PrevPromptTokens takes LastPromptTokens, which becomes 0.
  // Keeps WorkItems, LocalWide, Dir, the trace tags, Scene and every hook.
  void Reset();

  // The most model calls of this turn: 0 (no limit) when LocalWide, else
  // 16 + 4 × WorkItems (negative counts as 0), at most 40.
  int ModelCallLimit() const;

  // Admits one model call of `agent` and counts it. Refuses, counting
  // nothing, when the deadline has passed ("本轮执行已达到最大物理时限，
  // 已强制停下，请协助: " + ErrCallLimit), when the limit is reached ("这一次
  // 大任务请求大模型已满 N 次，已停下来，请协助: " + ErrCallLimit), or when the
  // agent failed twice (ErrSubTaskStop + "：" + agent), tried in that order.
  // Records no stop error; the caller decides.
  core::Status Begin(std::string_view agent);

  // Records `err` as the turn's stop error unless one is recorded; returns it.
  core::Error Stop(const core::Error& err);
  // The first stop error of the turn; nullopt when none.
  const std::optional<core::Error>& Stopped() const { return stopErr_; }
  // Why the turn stopped: the stop error; else the context's error when it
  // is cancelled or past its deadline; else `err`.
  core::Error Reason(const core::Context& ctx, const core::Error& err) const;

  int Fails(std::string_view agent) const;  // the agent's failed model calls, 0 when none
  void NoteFail(std::string_view agent);
  void ClearFail(std::string_view agent);

  // Appends a trace line (title, body) to the site's run log with the trace
  // tags and no step. Nothing with a blank Dir.
  void Note(std::string_view title, std::string_view body) const;

  // Reports a tool's progress: a "done" or "failed" status appends the
  // ToolMark to Lines; then OnTool, when set, gets the note with Describe's
  // text for the tool (when set).
  void Tool(std::string_view name, std::string_view status, std::string_view line);

  // Opens the circuit for every agent / for `agent` only.
  void TripCircuit();
  void TripCircuitFor(std::string_view agent);
  // The circuit is open for every agent or for `agent`.
  bool CircuitBlocks(std::string_view agent) const;
  // Closes the circuit and forgets the last trip; the current item's record
  // (when there is one) loses its progress window and its read cache.
  void ClearCircuit();

  // `specs` without the tools dropped for the rest of the turn, order kept.
  std::vector<llm::ToolSpec> FilterDropped(const std::vector<llm::ToolSpec>& specs) const;

  // --- The circuit breaker and read cache (circuit.cpp). ---
  // `agent` is the calling agent, `tool` the tool name, `args` its arguments.

  // Asked before a call: go ahead, a reminder, or a trip (which sets the
  // last trip but does not open the circuit; the caller does). Exempt tools
  // get go-ahead.
  CircuitCheck CheckCircuit(std::string_view agent, std::string_view tool, const Args& args);
  // The cached result of an identical earlier read of the current item.
  std::optional<std::string> CachedRead(std::string_view agent, std::string_view tool, const Args& args);
  // A call was answered from the cache.
  void NoteCached(std::string_view agent, std::string_view tool, const Args& args);
  // A call was refused before it ran.
  void NoteRejected(std::string_view agent, std::string_view tool, const Args& args);
  // A call ran with `result`, or failed with `err` (null on success).
  void NoteCircuit(std::string_view agent, std::string_view tool, const Args& args,
                   std::string_view result, const core::Error* err);
  // The failed child result of a tripped circuit, keys sorted: status
  // "failed", reason "tool_error", `say`, questions [], next, and from the
  // last trip its kind ("circuit"), done targets and artifacts.
  std::string CircuitFail(std::string_view say) const;
  // The last trip (empty when none since the reset or ClearCircuit).
  const CircuitTrip& LastTrip() const { return lastTrip_; }

  // --- Guarded tool calls (tool.cpp). ---
  // The holds on failing calls are kept by hold key: the tool name, a TAB
  // and the call's target (callTarget) when it has one, else the name alone
  // (a tool-wide key). All of them belong to the turn: Reset clears them.

  // Records one guarded tool call: drains TakePaths (every time, so a failed
  // call's paths are dropped), masks the arguments (llm::SanitizeArgs),
  // appends the Call (its paths only when `ok`) and calls OnRecord.
  void record(std::string_view agent, std::string_view tool, const Args& args, bool ok);

  // `tool` was dropped for the rest of the turn.
  bool Dropped(std::string_view tool) const;
  // The hold key of this call is refused for the rest of the turn.
  bool Held(std::string_view tool, const Args& args) const;
  // Stores `stamp` as the last failure of the call's hold key and answers
  // false; answers true, storing nothing, when that very stamp is stored
  // there already (the same failure twice in a row).
  bool RepeatsFailure(std::string_view tool, const Args& args, std::string_view stamp);
  // Refuses the call's hold key for the rest of the turn. A tool-wide key
  // also drops the tool; answers whether it did.
  bool Hold(std::string_view tool, const Args& args);
  // The call got through: its hold key forgets its last failure.
  void ForgetFailure(std::string_view tool, const Args& args);
  // Lifts every mark of the call: its key's failure and hold, and the drop
  // of the tool.
  void LiftHold(std::string_view tool, const Args& args);
  // After a call of `tool` on `path` (trimmed; "" for none) got through:
  // lifts the holds and failures of the tool's other keys, and the drop
  // when the tool-wide key was among them. The exact key and other tools'
  // keys stay.
  void releaseHeldWrites(std::string_view tool, std::string_view path);
  // A failure repeated on a tool as a whole: the last trip becomes
  // "same_error" with the current item's done targets, and the circuit
  // opens for `agent`.
  void TripSameError(std::string_view agent);
  // Lifts every hold, failure mark and drop of the publishing tools
  // (savepage, createpage), and their breaker entries in every item.
  void ClearPublishLocks();

  // --- Guarded model calls (model.cpp). ---

  // Runs OnOverflow, when set, unless it already ran in this turn.
  void RunOverflowOnce();

  // --- The item context log (context_log.cpp). ---

  // Writes `messages` as this run's section of the item context log; the
  // log's path relative to Dir, or "" when nothing was written.
  std::string FlushDialog(const std::vector<agentfw::Message>& messages) const;

 private:
  // The record of the current work item, made when missing; a change of
  // agent resets its window, cache and counts (repeat counts stay).
  ItemCircuit& circuitFor(std::string_view agent);
  // The current work-item key: WorkItemID when not blank, else "_".
  std::string itemKey() const;
  // Sets the last trip and answers a trip.
  CircuitCheck trip(const ItemCircuit& rec, std::string kind, std::string message,
                    std::vector<std::string> artifacts = {});
  CircuitCheck tripSameResult(const ItemCircuit& rec, std::string_view tool, const Args& args, int n);

  bool overflowRolled_ = false;                // OnOverflow already ran in this turn
  std::map<std::string, std::string> toolFail_;  // hold key → last failure stamp
  std::set<std::string, std::less<>> toolHold_;  // hold keys refused for the rest of the turn
  std::set<std::string, std::less<>> toolGone_;  // tools dropped for the rest of the turn
  std::optional<Circuit> toolCircuit_;           // made on first use
  CircuitTrip lastTrip_;
  std::optional<core::Error> stopErr_;
};

}  // namespace tevako::kernel::guard
