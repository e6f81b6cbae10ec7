// The tool environment: the one value on which every agent tool of a site
// runs.
//
// The site runner of the turn kernel holds one Env as a plain member for as
// long as the site stays open; a time-job run has its own runner and so its
// own Env (DetachSession set). The tool families never make an Env: they
// are handed a pointer to the runner's one, which may be null. Every
// operation here except Reset accepts a null Env and then does nothing or
// answers the neutral value its contract names.
//
// An Env carries three kinds of content:
//   - wiring the owner installs before every turn (site folder, turn
//     context, dialogue state, hooks into the shell and the turn guard);
//   - per-turn state that Reset clears at the start of every turn (and
//     ResetChild partly before each checking or work-list child agent);
//   - a few values kept as long as the Env lives.
// The comment after each field says which: "kept", "owner" (set anew by the
// owner at every turn start), "turn" (cleared by Reset), "turn, child"
// (cleared by ResetChild too).
//
// No lock: one Env serves one turn at a time and the agents and their tools
// run one after another on the turn's thread. The MCP pool guards its own
// connections.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/dialogue/state.h"
#include "kernel/llm/image_gen.h"
#include "kernel/llm/remote.h"
#include "kernel/memory/blocks.h"
#include "kernel/memory/experience.h"
#include "kernel/memory/memory.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/ext.h"

namespace tevako::kernel::tool {

// Values owned by the tool families above this package. Each family defines
// its type (in this namespace) and makes the value on first use with
// makeOwned; the Env only holds and drops it, so it needs no definition.
class mcpClientPool;   // the MCP family: open sessions of this Env
struct extToolCache;   // the outside-program family: discovered manifests
struct quoteItemRows;  // the site API family: the site's quote items

// Deletes a family value through the function its maker stored, so that a
// holder needs only the declaration of the type.
struct OwnedDeleter {
  void (*fn)(void*) = nullptr;
  void operator()(void* p) const {
    if (fn) fn(p);
  }
};
template <class T>
using Owned = std::unique_ptr<T, OwnedDeleter>;

template <class T, class... A>
Owned<T> makeOwned(A&&... args) {
  return Owned<T>(new T(std::forward<A>(args)...), OwnedDeleter{[](void* p) { delete static_cast<T*>(p); }});
}

// What the current work item has done since its executor was dispatched.
struct WorkProof {
  std::string ItemID;                // the item it was armed for
  std::vector<std::string> Changed;  // site paths written while armed, each once, in order
  std::vector<std::string> Refs;     // uuids and "file:" paths that came out, each once
  int APIHits = 0;                   // successful back-office calls
  int VerifyHits = 0;                // verification hits of the local tools
  int ExtHits = 0;                   // successful outside-tool and MCP calls
  bool armed = false;                // recording is on
  std::set<std::string> quoteAt;     // quotation ids not to be taken as references again

  friend bool operator==(const WorkProof&, const WorkProof&) = default;
};

// Hook types. Any hook may be unset.

// The answer of a window action: the reply and whether the name is one the
// shell knows. An error means the name was known and the action failed.
struct LocalExtraReply {
  std::string Text;
  bool Handled = false;
};
using LocalExtraFn =
    std::function<core::Result<LocalExtraReply>(std::string_view tool, const std::vector<std::string>& values)>;
// One request to the site's CMS back office; the reply body as text.
using ServerExecFn = std::function<core::Result<std::string>(const core::Context&, const APIRequest&)>;
// Asks the operator about a high-risk operation; success means allowed. May
// block until the operator answers or the context ends.
using AllowDeleteFn = std::function<core::Status(const core::Context&, std::string_view risk)>;
// The knowledge documents stored under these site paths changed or are gone.
using DropKnowledgeFn = std::function<void(const std::vector<std::string>& paths)>;
// The image model of the turn: a generator the caller owns (null when no
// ready model is configured) and its model name.
struct PainterPick {
  std::unique_ptr<llm::ImageGenerator> Gen;
  std::string Model;
};
using PainterFn = std::function<PainterPick()>;
using VisionPickFn = std::function<llm::Remote()>;
using PaintNamesFn = std::function<std::vector<std::string>()>;
// Tool progress: status "running", "done" or "failed".
using NoteFn = std::function<void(std::string_view tool, std::string_view status, std::string_view line)>;
// One line of the site's run log.
using TraceFn = std::function<void(std::string_view title, std::string_view body)>;

struct Env {
  // ---- Wiring, set by the owner before every turn (all kept) ----
  std::string Dir;                   // absolute site folder; "" = no site
  std::optional<core::Context> Ctx;  // the turn's context; read it through ctx()
  dialogue::State* State = nullptr;     // borrowed, may be null: the site's dialogue state
  bool DetachSession = false;        // a time-job run, not the chat session
  memory::Blocks* Blocks = nullptr;   // borrowed, may be null: the site's blocks store
  std::string SiteOrigin;            // the CMS origin, trimmed
  std::string PreviewBase;           // the loopback preview server, trimmed
  std::vector<std::string> ExtToolPaths;  // configured outside executables
  ExtRegistry* Ext = nullptr;        // borrowed, may be null: the built-in registry serves then
  std::vector<MCPServerConfig> MCPServers;
  // The source of "now" for everything the tools stamp (artifact names,
  // work lists and ledger rows, time-job times, alias candidates); null =
  // the system clock.
  const core::Clock* Now = nullptr;

  // ---- Site theme, read at most once per turn (turn) ----
  std::string SiteTheme;
  std::string SiteColorBrief;
  bool siteThemeLoaded = false;
  std::string siteThemeErr;

  // ---- Hooks (kept) ----
  LocalExtraFn LocalExtra;
  ServerExecFn ServerExec;
  AllowDeleteFn AllowDelete;
  DropKnowledgeFn DropKnowledge;
  PainterFn Painter;
  VisionPickFn VisionPick;
  PaintNamesFn PaintNames;
  NoteFn Note;
  TraceFn Trace;

  // ---- Long-term memory, installed by the owner every turn; read it through mem() (kept) ----
  memory::Memory Memory;

  // ---- Per-turn state ----
  int Reads = 0;                                // file reads against the read budget (turn, child)
  std::map<std::string, std::string> BrowseSeen;  // URL → browser-check report (turn)
  std::map<std::string, int> FetchSeen;         // URL → fetches (turn)
  std::map<std::string, std::string> BrowseMiss;  // URL → browser-check failure (turn)
  int ReadLimit = 0;                            // reads allowed per turn, 0 = no limit (owner)
  std::map<std::string, std::string> ReadCache;  // site path → content read this turn (turn)
  std::map<std::string, std::string> Held;      // site path → content held over from an interrupted turn (kept)
  std::set<std::string> Uploaded;               // "uploadimage\n" or "uploadfile\n" + the trimmed path, for every upload call (turn)
  bool APIUsed = false;                         // (turn)
  bool PortraitWrote = false;                   // (turn)
  std::string Asked;                            // the agent that asked the user (turn)
  int Remembered = 0;                           // memory changes (turn)
  std::string User;                             // the user's message, set by the owner after Reset (turn)
  std::set<std::string> QuotationIDs;           // (turn)
  std::set<std::string> QuoteItemIDs;           // (turn)
  bool PageSaved = false;                       // (turn)
  std::string SavedPage;                        // (turn)
  std::string SavedPageUUID;                    // the uuid of that page, "" when none was given (turn)
  bool PublishOK = false;                       // publishing to the live site allowed (turn)
  bool WorkTouched = false;                     // (turn)
  bool DirectDispatch = false;                  // (turn)
  std::string WorkWhat;                         // task of the running item's child agent (turn, child)
  bool FailRouted = false;                      // the current item's failure was routed (kept; cleared on arming)
  std::string lastListRel;                      // the last list artifact (turn, child)
  std::map<std::string, std::string> readReplay;  // replay key → result text (turn, child)
  std::set<std::string> APILoaded;              // (kept; cleared on arming)
  std::set<std::string> CapLoaded;              // (kept; cleared on arming)
  std::vector<std::string> NeedCaps;            // (kept; cleared on arming)
  std::map<std::string, std::vector<std::string>> SemanticHits;  // work item id → semantic hit lines (kept)
  bool WorkOnePage = false;                     // (turn, child)
  std::string WroteHTML;                        // (turn, child)
  tool::WorkProof WorkProof;                    // (turn)
  std::vector<std::string> pendingPaths;        // changed paths the guard has not taken (turn)
  bool PaintDown = false;                       // image generation marked down (turn)
  std::set<std::string> WriteFailPaths;         // (turn)
  int WriteCalls = 0;                           // (turn)
  std::string TurnID;                           // the turn's run id (owner)
  std::vector<memory::Step> StepLog;             // the turn's tool calls in order (turn)
  std::string LastFailFn;                       // (turn)
  std::string LastFailErr;                      // (turn)
  std::set<std::string> Created;                // objects created on the CMS (turn)
  bool ModelVision = false;                     // (owner)
  std::string ModelName;                        // (owner)
  int BrowseChecks = 0;                         // (turn)
  int BrowseLastChanged = 0;                    // (turn)
  int ModifiedCount = 0;                        // committed local modifications (turn)
  std::string LastPagePath;                     // (turn)
  std::string LastNodeID;                       // (turn)
  std::set<std::string> ReadPaths;              // (turn, child)
  Owned<tool::quoteItemRows> quoteItems;            // (turn)
  bool quoteItemsLoaded = false;                // (turn)
  Owned<tool::extToolCache> extToolCache;            // (kept)
  Owned<tool::mcpClientPool> mcpPool;               // (kept)
};

// Clears every per-turn field ("turn" above) to zero, false, empty or none
// and the proof of work to its zero record. Touches no wiring, hook,
// Memory, ReadLimit, Held, FailRouted, APILoaded, CapLoaded, NeedCaps,
// SemanticHits, TurnID, ModelVision, ModelName, extToolCache or mcpPool.
// Called by the owner at the start of every turn; twice equals once.
void Reset(Env& e);

// Clears what each checking or work-list child agent starts without: Reads,
// ReadPaths, WorkWhat, WorkOnePage, WroteHTML, lastListRel and readReplay.
// Keeps StepLog, PublishOK and the proof of work.
void ResetChild(Env* e);

// Sets PublishOK and, with a State, the constraint publish_ok.
void SetPublishOK(Env* e, bool ok);

// Records a failed tool call: both texts trimmed; a blank name, "failwork"
// and "api" are ignored. Otherwise LastFailFn and LastFailErr take them, and
// a step with that function alone is appended to StepLog unless its last
// step already names the function.
void NoteToolFail(Env* e, std::string_view tool, std::string_view err);

// The turn's context; a background context that is never cancelled when
// the Env is null or Ctx unset. Every tool takes its context from here.
core::Context ctx(const Env* e);

// Passes the texts to the Trace hook, when there is one.
void trace(const Env* e, std::string_view title, std::string_view body);

// Passes the texts to the Note hook, when there is one.
void note(const Env* e, std::string_view tool, std::string_view status, std::string_view line);

// The memory handle to use: a copy of Memory whose folder is Dir when its
// own is empty and whose trace is the Trace hook when it has none. An empty
// handle for a null Env.
memory::Memory mem(const Env* e);

// Marks image generation down for this turn (PaintDown) and, with a State,
// for later turns (paint_down).
void markPaintDown(Env* e);

}  // namespace tevako::kernel::tool
