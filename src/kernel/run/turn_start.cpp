#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/run/internal/turn.h"
#include "kernel/tool/local/route.h"
#include "kernel/tool/proof.h"
#include "kernel/work/workspace.h"
#include "ops/ids.h"
#include "ops/runs.h"

namespace tevako::kernel::run::internal {
namespace {

using namespace std::chrono_literals;

// A local model is slow but costs nothing per call: it gets four times the
// time and no read budget. A remote model's turn is held to five minutes and
// five file reads, which keeps a runaway turn cheap.
constexpr auto kLocalDeadline = 1200s;
constexpr auto kRemoteDeadline = 300s;
constexpr int kRemoteReadLimit = 5;

constexpr std::string_view kReception = "接待";

using core::text::blank;

int liveOpenItems(const Runner& r) {
  return work::OpenWorkCount(work::LiveScoped(r.Dir, r.State.WorkID, r.State.PendingWork));
}

}  // namespace

TurnLease::~TurnLease() {
  if (!r_) return;
  // The ledger run is closed before the flag drops, so the next turn never
  // meets its predecessor's run still open.
  if (!blank(r_->tools.TurnID)) (void)ops::CloseRun(r_->Dir, r_->tools.TurnID, *r_->clock);
  r_->busy.store(false);
}

core::Result<TurnLease> enterTurn(Runner* r) {
  if (!r) return core::Error("没有执行器");
  bool idle = false;
  if (!r->busy.compare_exchange_strong(idle, true)) return core::Error(ErrBusy);
  return TurnLease(*r);
}

void ensureIDs(Runner& r) {
  if (r.DetachSession) {
    if (blank(r.State.SessionID)) r.State.SessionID = ops::NewJobSession(r.JobID, 0, *r.clock);
    if (blank(r.State.WorkID)) r.State.WorkID = ops::NewWorkID(true, r.JobID, *r.clock);
    // One job run is one ledger run: every turn of it files under the session.
    if (blank(r.tools.TurnID)) r.tools.TurnID = r.State.SessionID;
  } else {
    if (blank(r.State.SessionID)) r.State.SessionID = ops::NewChatSession(*r.clock);
    r.tools.TurnID = ops::NewRunID(*r.clock);
  }
  r.guard.SessionID = r.State.SessionID;
  r.guard.RunID = r.tools.TurnID;
  r.guard.WorkID = r.State.WorkID;
}

std::optional<llm::Remote> mainModel(const Runner& r) {
  std::optional<llm::Remote> model = r.Hooks.Model;
  if (r.Hooks.PickChat) {
    llm::Remote picked = r.Hooks.PickChat(kReception);
    if (picked.Ready()) model = std::move(picked);
  }
  return model;
}

void beginTurn(Runner& r, const core::Context& ctx) {
  r.workCtx = ctx;
  r.turnStartWork = r.State.WorkID;
  r.rolledThisTurn = false;
  r.expCache.clear();

  r.guard.clock = r.clock;
  r.guard.Reset();
  tool::Reset(r.tools);
  ensureIDs(r);

  std::optional<llm::Remote> model = mainModel(r);
  const bool local = model && llm::IsLocalModel(model->BaseURL, model->Name);
  r.guard.LocalWide = local;
  r.guard.WorkItems = liveOpenItems(r);

  r.tools.ReadLimit = local ? 0 : kRemoteReadLimit;
  r.guard.TurnDeadline = r.clock->now() + (local ? kLocalDeadline : kRemoteDeadline);

  const dialogue::SessionConstraints& c = r.State.Constraints;
  if (c.PaintDown) r.tools.PaintDown = true;
  if (c.PublishOK && !c.NoPublish) r.tools.PublishOK = true;

  r.recalled = {};
  r.touched.clear();
  r.route = {};
  r.choiceReplayed = false;
  r.pendingScheme.clear();
  r.childNotes.clear();

  wire(r);
  syncWorkFile(r);
}

tool::Env& wire(Runner& r) {
  guard::Guard& g = r.guard;
  g.Dir = r.Dir;
  g.OnTool = r.Hooks.OnTool;
  g.OnDelta = r.Hooks.OnDelta;
  g.Describe = [](std::string_view name) { return tool::local::Desc(name); };

  tool::Env& e = r.tools;
  e.Dir = r.Dir;
  e.Ctx = r.workCtx;
  e.State = &r.State;
  e.DetachSession = r.DetachSession;
  e.Blocks = r.Blocks;
  e.SiteOrigin = std::string(core::text::trim(r.Hooks.SiteOrigin));
  e.PreviewBase = std::string(core::text::trim(r.Hooks.PreviewBase));
  e.ExtToolPaths = r.Hooks.ExtToolPaths;
  e.MCPServers = r.Hooks.MCPServers;
  e.Now = r.clock;
  std::optional<llm::Remote> model = mainModel(r);
  e.ModelName = model ? model->Name : "";
  e.ModelVision = model && model->Vision;
  e.LocalExtra = r.Hooks.LocalExtra;
  e.ServerExec = r.Hooks.ServerExec;
  e.AllowDelete = r.Hooks.AllowDelete;
  e.DropKnowledge = r.Hooks.DropKnowledge;
  e.PaintNames = r.Hooks.PaintNames;
  e.VisionPick = r.Hooks.VisionPick;
  e.Painter = [&r] { return painter(r); };
  e.Note = [&r](std::string_view tool, std::string_view status, std::string_view line) {
    r.guard.Tool(tool, status, line);
  };
  e.Trace = [&r](std::string_view title, std::string_view body) { r.guard.Note(title, body); };
  e.Memory = memory(r);

  g.OnRecord = [&r](std::string_view tool, const guard::Args& args, bool ok) { recordCall(r, tool, args, ok); };
  g.Refresh = [&r] { refreshScene(r); };
  g.Scene = sceneNote(r);
  g.TakePaths = [&r] { return tool::TakePendingPaths(&r.tools); };
  g.OnOverflow = [&r] { overflowHandoff(r); };
  return e;
}

void recordCall(Runner& r, std::string_view tool, const guard::Args& args, bool ok) {
  std::string joined;
  for (const auto& [name, value] : args) {
    if (!joined.empty()) joined += "，";
    joined += name;
    joined += "=";
    joined += value;
  }
  r.tools.StepLog.push_back(memory::Step{.Cap = "", .Agent = "", .Func = std::string(tool), .Args = std::move(joined)});

  if (ok && tool == catalog::kSetWorkList) {
    // A list written in the middle of the turn widens the model-call budget
    // at once; a shorter list keeps what the turn was already granted.
    r.guard.WorkItems = std::max(r.guard.WorkItems, liveOpenItems(r));
  }
  if (!ok) tool::NoteToolFail(&r.tools, tool, r.guard.LastErr);
}

}  // namespace tevako::kernel::run::internal
