/*
 * Checks what survives between turns in an Env and how the free helpers around it treat null
 * pointers and absent hooks. The dirty helper fills the per-turn fields, and expectTurnCleared
 * reads the same fields back after Reset, so the two lists must grow together. Fields set by hand
 * in the Reset test stand for what outlives a turn. ResetChild is held to a narrower rule, with
 * some of the same fields cleared and others kept. The remaining tests cover failure notes, the
 * flags mirrored into the dialogue state, and the context, trace, note and memory helpers.
 */
#include "kernel/tool/env.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::tool {

// A family value, as a family above the base defines it.
class mcpClientPool {
 public:
  // Counts living pools through the caller's int, which must therefore outlive the pool. The count
  // lets a test see when an owned pool is really destroyed.
  explicit mcpClientPool(int* alive) : alive_(alive) { ++*alive_; }
  ~mcpClientPool() { --*alive_; }

 private:
  int* alive_;
};
// Like the pool above, it stands outside the anonymous namespace, so it is the
// tevako::kernel::tool type of that name that makeOwned wraps for the Env.
struct quoteItemRows {
  std::vector<std::string> rows;
};

namespace {

using ::testing::ElementsAre;

// Sets every per-turn field to a non-zero value.
void dirty(Env& e) {
  // The counters get 3 and not 0, the value a cleared turn must show, so a counter that Reset
  // forgets stays visible.
  e.Reads = e.BrowseChecks = e.BrowseLastChanged = e.ModifiedCount = e.Remembered = e.WriteCalls = 3;
  e.APIUsed = e.PortraitWrote = e.PageSaved = e.PublishOK = e.WorkTouched = e.DirectDispatch = e.WorkOnePage =
      e.PaintDown = e.quoteItemsLoaded = e.siteThemeLoaded = true;
  e.Asked = e.User = e.SavedPage = e.SavedPageUUID = e.WorkWhat = e.WroteHTML = e.LastFailFn = e.LastFailErr = e.lastListRel =
      e.LastPagePath = e.LastNodeID = e.SiteTheme = e.SiteColorBrief = e.siteThemeErr = "x";
  e.BrowseSeen["u"] = "r";
  e.FetchSeen["u"] = 1;
  e.BrowseMiss["u"] = "m";
  e.ReadCache["p"] = "c";
  e.Uploaded.insert("p");
  e.QuotationIDs.insert("q");
  e.QuoteItemIDs.insert("i");
  e.WriteFailPaths.insert("p");
  e.ReadPaths.insert("p");
  e.quoteItems = makeOwned<quoteItemRows>();
  e.StepLog.push_back(memory::Step{.Func = "readfile"});
  e.Created.insert("c");
  e.pendingPaths.push_back("p");
  e.readReplay["k"] = "v";
  e.WorkProof.armed = true;
  e.WorkProof.ItemID = "t1";
  e.WorkProof.APIHits = 2;
}

void expectTurnCleared(const Env& e) {
  // One sum is enough here because dirty leaves no negative counter: a single one left alone
  // already makes the sum 3.
  EXPECT_EQ(e.Reads + e.BrowseChecks + e.BrowseLastChanged + e.ModifiedCount + e.Remembered + e.WriteCalls, 0);
  EXPECT_FALSE(e.APIUsed || e.PortraitWrote || e.PageSaved || e.PublishOK || e.WorkTouched || e.DirectDispatch ||
               e.WorkOnePage || e.PaintDown || e.quoteItemsLoaded || e.siteThemeLoaded);
  // Pointers let one loop read the fields in place. A string added to dirty needs its entry here
  // as well, or its clearing goes unchecked.
  for (const std::string* s : {&e.Asked, &e.User, &e.SavedPage, &e.SavedPageUUID, &e.WorkWhat, &e.WroteHTML, &e.LastFailFn,
                               &e.LastFailErr, &e.lastListRel, &e.LastPagePath, &e.LastNodeID, &e.SiteTheme,
                               &e.SiteColorBrief, &e.siteThemeErr}) {
    EXPECT_EQ(*s, "");
  }
  EXPECT_TRUE(e.BrowseSeen.empty() && e.FetchSeen.empty() && e.BrowseMiss.empty() && e.ReadCache.empty() &&
              e.Uploaded.empty() && e.QuotationIDs.empty() && e.QuoteItemIDs.empty() && e.WriteFailPaths.empty());
  EXPECT_TRUE(e.ReadPaths.empty() && e.StepLog.empty() && e.Created.empty() && e.pendingPaths.empty() &&
              e.readReplay.empty());
  EXPECT_FALSE(e.quoteItems);
  EXPECT_EQ(e.WorkProof, WorkProof{});
}

// Fills both kinds of field, the kept ones by hand and the per-turn ones through dirty, then
// checks each kind after two resets.
TEST(Env, ResetClearsTheTurnAndKeepsTheRest) {
  dialogue::State state;
  // Declared before the Env, so it is destroyed after it and the pool's destructor never writes to
  // a dead counter.
  int pools = 0;
  Env e;
  e.Dir = "/site";
  e.State = &state;
  e.TurnID = "run-1";
  e.ReadLimit = 5;
  e.ModelVision = true;
  e.ModelName = "m";
  e.Held["a"] = "b";
  e.FailRouted = true;
  e.APILoaded.insert("listpages");
  e.CapLoaded.insert("page");
  e.NeedCaps.push_back("nav");
  e.SemanticHits["page"] = {"发布"};
  e.mcpPool = makeOwned<mcpClientPool>(&pools);
  bool traced = false;
  e.Trace = [&](std::string_view, std::string_view) { traced = true; };
  dirty(e);

  Reset(e);
  expectTurnCleared(e);
  Reset(e);  // twice equals once
  expectTurnCleared(e);

  EXPECT_EQ(e.Dir, "/site");
  EXPECT_EQ(e.State, &state);
  EXPECT_EQ(e.TurnID, "run-1");
  EXPECT_EQ(e.ReadLimit, 5);
  EXPECT_TRUE(e.ModelVision);
  EXPECT_EQ(e.ModelName, "m");
  EXPECT_EQ(e.Held.size(), 1u);
  EXPECT_TRUE(e.FailRouted);
  EXPECT_EQ(e.APILoaded.size(), 1u);
  EXPECT_EQ(e.CapLoaded.size(), 1u);
  EXPECT_EQ(e.NeedCaps.size(), 1u);
  EXPECT_EQ(e.SemanticHits.size(), 1u);
  EXPECT_TRUE(e.mcpPool);
  // Had a reset destroyed the pool, its destructor would have brought the count down to 0.
  EXPECT_EQ(pools, 1);
  trace(&e, "t", "b");
  EXPECT_TRUE(traced);

  e.mcpPool.reset();  // the family's value is deleted through its maker
  EXPECT_EQ(pools, 0);
}

// A child run gets a fresh read budget and fresh work notes, while the step log, the publish flag
// and the work proof of the surrounding turn stay. A null Env is accepted.
TEST(Env, ResetChildClearsTheChildsBudgetOnly) {
  Env e;
  dirty(e);
  ResetChild(&e);
  EXPECT_EQ(e.Reads, 0);
  EXPECT_TRUE(e.ReadPaths.empty() && e.readReplay.empty());
  EXPECT_EQ(e.WorkWhat, "");
  EXPECT_EQ(e.WroteHTML, "");
  EXPECT_EQ(e.lastListRel, "");
  EXPECT_FALSE(e.WorkOnePage);
  EXPECT_EQ(e.StepLog.size(), 1u);
  EXPECT_TRUE(e.PublishOK);
  EXPECT_TRUE(e.WorkProof.armed);
  EXPECT_EQ(e.WorkProof.APIHits, 2);
  ResetChild(nullptr);
}

// The name and the error text are stored trimmed. A repeated failure of the same function replaces
// the error text but adds no second step, so two calls leave one step and the later message.
TEST(Env, NoteToolFail) {
  Env e;
  NoteToolFail(&e, " readfile ", " 没有这个文件 ");
  NoteToolFail(&e, "readfile", "又失败");
  ASSERT_EQ(e.StepLog.size(), 1u);
  EXPECT_EQ(e.StepLog[0], memory::Step{.Func = "readfile"});
  EXPECT_EQ(e.LastFailFn, "readfile");
  EXPECT_EQ(e.LastFailErr, "又失败");

  // A step the owner recorded: no second step, but the failure is kept.
  e.StepLog = {memory::Step{.Cap = "page-read", .Agent = "local", .Func = "grep", .Args = "path=a"}};
  // The recorded step also carries a capability, an agent and arguments, so it is the function
  // name alone that makes it count as this failure's step.
  NoteToolFail(&e, "grep", "超时");
  EXPECT_EQ(e.StepLog.size(), 1u);
  EXPECT_EQ(e.LastFailFn, "grep");
  EXPECT_EQ(e.LastFailErr, "超时");

  // These names leave both the log and the last failure untouched. The padded one shows that
  // trimming comes before the comparison.
  for (std::string_view ignored : {"  failwork ", "api", "", "   "}) {
    NoteToolFail(&e, ignored, "x");
    EXPECT_EQ(e.LastFailFn, "grep") << ignored;
    EXPECT_EQ(e.StepLog.size(), 1u);
  }
  // An empty error text does not stop the step from being recorded.
  NoteToolFail(&e, "writefile", "");
  EXPECT_EQ(e.StepLog.back().Func, "writefile");
  NoteToolFail(nullptr, "readfile", "x");
}

// Both setters write the Env's own flag and, when a dialogue state is attached, the matching
// constraint there. Without a state only the Env changes, and a null Env is tolerated. Setting
// publish to false must clear both places.
TEST(Env, PublishAndPaintFlagsReachTheSession) {
  Env bare;
  SetPublishOK(&bare, true);
  EXPECT_TRUE(bare.PublishOK);
  markPaintDown(&bare);
  EXPECT_TRUE(bare.PaintDown);

  dialogue::State state;
  Env e;
  e.State = &state;
  SetPublishOK(&e, true);
  EXPECT_TRUE(e.PublishOK && state.Constraints.PublishOK);
  SetPublishOK(&e, false);
  EXPECT_FALSE(e.PublishOK || state.Constraints.PublishOK);
  markPaintDown(&e);
  EXPECT_TRUE(e.PaintDown && state.Constraints.PaintDown);
  SetPublishOK(nullptr, true);
  markPaintDown(nullptr);
}

TEST(Env, ContextTraceNoteAndMemory) {
  EXPECT_FALSE(ctx(nullptr).done());
  Env e;
  core::Context bg = ctx(&e);
  bg.cancel();  // the background context ignores it
  EXPECT_FALSE(bg.done());
  core::Context turn = core::Context::background().withCancel();
  // From here ctx returns the turn's own context, so cancelling the turn is seen through the Env.
  e.Ctx = turn;
  turn.cancel();
  EXPECT_TRUE(ctx(&e).done());

  trace(nullptr, "a", "b");
  note(&e, "readfile", "done", "ok");  // no hook: nothing
  std::vector<std::string> notes;
  e.Note = [&](std::string_view t, std::string_view s, std::string_view l) {
    notes.push_back(std::string(t) + "|" + std::string(s) + "|" + std::string(l));
  };
  note(&e, "readfile", "done", "ok");
  EXPECT_THAT(notes, ElementsAre("readfile|done|ok"));

  EXPECT_EQ(mem(nullptr).Dir, "");
  e.Dir = "/site";
  std::vector<std::string> traced;
  // The Env has no memory settings of its own yet, so mem takes the folder from Dir and forwards
  // the memory's trace to this hook.
  e.Trace = [&](std::string_view title, std::string_view) { traced.emplace_back(title); };
  memory::Memory m = mem(&e);
  EXPECT_EQ(m.Dir, "/site");
  ASSERT_TRUE(m.Trace);
  m.Trace("记忆过期", "x");
  EXPECT_THAT(traced, ElementsAre("记忆过期"));

  bool own = false;
  // Values set on the Env's Memory win over those derived from Dir and Trace.
  e.Memory.Dir = "/elsewhere";
  e.Memory.Trace = [&](std::string_view, std::string_view) { own = true; };
  m = mem(&e);
  EXPECT_EQ(m.Dir, "/elsewhere");
  m.Trace("t", "b");
  EXPECT_TRUE(own);
}

}  // namespace
}  // namespace tevako::kernel::tool
