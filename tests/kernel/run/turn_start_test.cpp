// The entry and exit of a turn, its start (ids, budgets, marks, per-turn
// fields), the wiring of the guard and the tool environment, the pickers
// and the guard's call recorder.
#include <chrono>
#include <string>
#include <vector>

#include "core/text.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/strings.h"
#include "kernel/tool/env.h"
#include "ops/runs.h"
#include "runner_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Identifiers are unique within the process: one made while the clock
// stands still takes the next nanosecond.
const std::string kNs = std::to_string(kStartNanos);
const std::string kNs1 = std::to_string(kStartNanos + 1);
// One full second is 1000000000 nanoseconds. After the clock is advanced by a second it stands
// past the last identifier handed out, so the next one takes the clock's own reading with nothing
// added.
const std::string kNsLater = std::to_string(kStartNanos + 1000000000);

// Drives the start of a turn on the shared runner fixture. The tests set up state or hooks first,
// call `begin()`, then look at what ended up in the tools, the guard and the session state.
class TurnStartTest : public RunnerTest {
 protected:
  // Calls beginTurn without enterTurn, so no lease is held and a test may begin several turns in a
  // row on the same runner.
  void begin() { internal::beginTurn(r_, core::Context::background()); }
  std::vector<guard::ToolNote> notes_;
  // Copies the hooks already bound, sets OnTool on the copy and binds it again. Call it after the
  // test's own Bind, so that those hooks are carried over, and before `begin()`.
  void collectNotes() {
    Hooks h = r_.Hooks;
    h.OnTool = [this](const guard::ToolNote& n) { notes_.push_back(n); };
    r_.Bind(std::move(h));
  }
};

// `first` stays alive to the end of the test and holds the turn, so the second entry fails with
// ErrBusy. The busy flag must still be set afterwards: a refused entry may not release a turn it
// doesn't own. A null runner has its own message.
TEST_F(TurnStartTest, ASecondTurnIsRefusedWhileOneRunsAndTheFirstIsLeftAlone) {
  auto first = internal::enterTurn(&r_);
  ASSERT_THAT(first, IsOk());
  auto second = internal::enterTurn(&r_);
  EXPECT_THAT(second, ErrorIs(ErrBusy));
  EXPECT_THAT(second, HasMessage("上一轮对话正在执行中，请稍候或点击停止后再发送"));
  EXPECT_TRUE(r_.busy.load());
  EXPECT_THAT(internal::enterTurn(nullptr), HasMessage("没有执行器"));
}

// The run to close is the one named by tools.TurnID, set by hand here because beginTurn is not
// called. The inner block ends the lease: inside it the ledger still lists the run as open, after
// it the list is empty and the runner is no longer busy.
TEST_F(TurnStartTest, LeavingTheTurnClosesItsLedgerRunThenFreesTheRunner) {
  const std::string run = "run-" + kNs;
  openRun(run, "chat-1", "w-1", "t1");
  r_.tools.TurnID = run;
  {
    auto lease = internal::enterTurn(&r_);
    ASSERT_THAT(lease, IsOk());
    auto open = ops::OpenRuns(site_, clock_);
    ASSERT_THAT(open, IsOk());
    EXPECT_THAT(*open, ElementsAre(Field(&ops::Step::RunID, run)));
  }
  EXPECT_FALSE(r_.busy.load());
  auto open = ops::OpenRuns(site_, clock_);
  ASSERT_THAT(open, IsOk());
  EXPECT_THAT(*open, IsEmpty());
  // A blank run id closes nothing and still frees the runner.
  r_.tools.TurnID = "  ";
  { ASSERT_THAT(internal::enterTurn(&r_), IsOk()); }
  EXPECT_FALSE(r_.busy.load());
}

// The session id is made before the run id, so with the clock standing still the session takes the
// start nanosecond and the run the one after it. Swapping that order would swap the expected
// suffixes.
TEST_F(TurnStartTest, AChatRunnerGetsANewRunIDEveryTurnInOneSession) {
  begin();
  EXPECT_EQ(r_.State.SessionID, "chat-" + kNs);
  EXPECT_EQ(r_.tools.TurnID, "run-" + kNs1);
  EXPECT_EQ(r_.State.WorkID, "");
  EXPECT_EQ(r_.guard.SessionID, "chat-" + kNs);
  EXPECT_EQ(r_.guard.RunID, "run-" + kNs1);

  // On the second turn the session id already exists and is kept, so the run id is the one new
  // identifier and takes the advanced clock's reading. The work id set between the turns must
  // reach the guard and turnStartWork.
  clock_.advance(std::chrono::seconds(1));
  r_.State.WorkID = "w-5";
  begin();
  EXPECT_EQ(r_.State.SessionID, "chat-" + kNs);
  EXPECT_EQ(r_.tools.TurnID, "run-" + kNsLater);
  EXPECT_EQ(r_.guard.RunID, "run-" + kNsLater);
  EXPECT_EQ(r_.guard.WorkID, "w-5");
  EXPECT_EQ(r_.turnStartWork, "w-5");
  EXPECT_EQ(r_.LastTurnID(), "run-" + kNsLater);
}

// For a detached runner the run id equals the session id instead of being made anew. The session
// therefore takes the first nanosecond and the work id the second. A later turn finds both set and
// keeps them, so the ledger sees a single run even after the clock moves.
TEST_F(TurnStartTest, ADetachedRunnerIsOneLedgerRunUnderItsJobSession) {
  r_.DetachSession = true;
  r_.JobID = 7;
  begin();
  EXPECT_EQ(r_.State.SessionID, "job-7-" + kNs);
  EXPECT_EQ(r_.State.WorkID, "j-7-" + kNs1);
  EXPECT_EQ(r_.tools.TurnID, "job-7-" + kNs);
  EXPECT_EQ(r_.guard.RunID, "job-7-" + kNs);
  EXPECT_EQ(r_.guard.WorkID, "j-7-" + kNs1);

  clock_.advance(std::chrono::seconds(1));
  begin();
  EXPECT_EQ(r_.tools.TurnID, "job-7-" + kNs);
  EXPECT_EQ(r_.State.WorkID, "j-7-" + kNs1);
}

// Ids set beforehand are not replaced by generated ones, and the run id follows the given session
// id.
TEST_F(TurnStartTest, ADetachedRunnerKeepsTheIDsTheShellGaveIt) {
  r_.DetachSession = true;
  r_.JobID = 7;
  r_.State.SessionID = "job-7-5";
  r_.State.WorkID = "j-7-5";
  begin();
  EXPECT_EQ(r_.State.SessionID, "job-7-5");
  EXPECT_EQ(r_.State.WorkID, "j-7-5");
  EXPECT_EQ(r_.tools.TurnID, "job-7-5");
}

TEST_F(TurnStartTest, TheMainModelSetsReadLimitDeadlineAndLocalWidth) {
  const llm::Remote cloud = model("https://api.openai.com/v1", "gpt-4o");
  const llm::Remote local = model("http://127.0.0.1:11434/v1", "llama3");
  llm::Remote unready = local;
  // A blank token is enough to make a model unready, though its address and name are valid.
  unready.Token = " ";
  struct Row {
    const char* name;
    std::optional<llm::Remote> hookModel;
    std::optional<llm::Remote> picked;  // what PickChat answers; none: hook unset
    int readLimit;
    int deadlineSeconds;
    bool localWide;
    const char* modelName;
  } rows[] = {
      {"no model at all counts as remote", std::nullopt, std::nullopt, 5, 300, false, ""},
      {"a remote model", cloud, std::nullopt, 5, 300, false, "gpt-4o"},
      {"a local model", local, std::nullopt, 0, 1200, true, "llama3"},
      {"a ready reception model wins", cloud, local, 0, 1200, true, "llama3"},
      {"an unready reception model counts as none", cloud, unready, 5, 300, false, "gpt-4o"},
      {"an unready pick without a model", std::nullopt, unready, 5, 300, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Hooks h;
    h.Model = row.hookModel;
    std::vector<std::string> asked;
    if (row.picked) {
      h.PickChat = [&asked, picked = *row.picked](std::string_view agent) {
        asked.emplace_back(agent);
        return picked;
      };
    }
    r_.Bind(std::move(h));
    begin();
    EXPECT_EQ(r_.tools.ReadLimit, row.readLimit);
    EXPECT_EQ(r_.guard.TurnDeadline, clock_.now() + std::chrono::seconds(row.deadlineSeconds));
    EXPECT_EQ(r_.guard.LocalWide, row.localWide);
    EXPECT_EQ(r_.tools.ModelName, row.modelName);
    if (row.picked) {
      // Each() also passes on an empty list, so the emptiness check is what proves that PickChat
      // was asked at all.
      EXPECT_THAT(asked, ::testing::AllOf(::testing::Not(IsEmpty()), ::testing::Each(std::string("接待"))));
    }
  }
}

// The publish mark needs PublishOK set and NoPublish clear, so the last row with both set gives
// false. Both marks are raised before `begin()`, which makes the rows expecting false prove a
// reset.
TEST_F(TurnStartTest, PaintAndPublishMarksComeFromTheSessionConstraints) {
  struct Row {
    const char* name;
    bool paintDown, publishOK, noPublish;
    bool wantPaintDown, wantPublish;
  } rows[] = {
      {"nothing set", false, false, false, false, false},
      {"paint down", true, false, false, true, false},
      {"publish allowed", false, true, false, false, true},
      {"no-publish overrides the permission", false, true, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Last turn's marks must not leak into this one.
    r_.tools.PaintDown = true;
    r_.tools.PublishOK = true;
    r_.State.Constraints.PaintDown = row.paintDown;
    r_.State.Constraints.PublishOK = row.publishOK;
    r_.State.Constraints.NoPublish = row.noPublish;
    begin();
    EXPECT_EQ(r_.tools.PaintDown, row.wantPaintDown);
    EXPECT_EQ(r_.tools.PublishOK, row.wantPublish);
  }
}

// Dirties the per-turn fields, begins a turn and expects them empty. A field that survived would
// carry the last turn's routing, recall or notes into the new one.
TEST_F(TurnStartTest, TheTurnStartsFromCleanPerTurnState) {
  r_.touched.insert("本轮已派执行者");
  r_.expCache["x"] = {};
  r_.recalled.Facts.push_back({});
  r_.route.actual = "本地执行";
  r_.choiceReplayed = true;
  r_.pendingScheme = "方案";
  r_.childNotes = "一行";
  r_.rolledThisTurn = true;
  r_.guard.Lines.push_back("readfile：旧");
  // This count is not simply dropped: the new turn finds it as PrevPromptTokens, 900 here.
  r_.guard.LastPromptTokens = 900;
  r_.tools.Reads = 4;
  r_.tools.User = "上一轮";
  // `begin()` passes a background context, so beginTurn is called directly to hand in one that can
  // be cancelled.
  core::Context ctx = core::Context::background().withCancel();
  internal::beginTurn(r_, ctx);
  EXPECT_THAT(r_.touched, IsEmpty());
  EXPECT_THAT(r_.expCache, IsEmpty());
  EXPECT_TRUE(r_.recalled.Empty());
  EXPECT_EQ(r_.route.actual, "");
  EXPECT_FALSE(r_.choiceReplayed);
  EXPECT_EQ(r_.pendingScheme, "");
  EXPECT_EQ(r_.childNotes, "");
  EXPECT_FALSE(r_.rolledThisTurn);
  EXPECT_THAT(r_.guard.Lines, IsEmpty());
  EXPECT_EQ(r_.guard.PrevPromptTokens, 900);
  EXPECT_EQ(r_.tools.Reads, 0);
  EXPECT_EQ(r_.tools.User, "");
  // The tools see the turn's own context: cancelling it reaches them.
  ctx.cancel();
  EXPECT_TRUE(tool::ctx(&r_.tools).done());
}

TEST_F(TurnStartTest, WiringHandsTheShellsHooksAndTheRunnersOwnValuesOn) {
  Hooks h;
  // Surrounding spaces and the line break are trimmed from both addresses, while the trailing
  // slash of PreviewBase is kept.
  h.SiteOrigin = "  https://a.example.com \n";
  h.PreviewBase = " http://127.0.0.1:8123/ ";
  h.ExtToolPaths = {"/opt/tool"};
  h.MCPServers = {tool::MCPServerConfig{"docs", "http://127.0.0.1:9/mcp", {}}};
  llm::Remote m = model("https://api.openai.com/v1", "gpt-4o");
  m.Vision = true;
  h.Model = m;
  std::vector<std::string> deltas;
  h.OnDelta = [&deltas](std::string_view t) { deltas.emplace_back(t); };
  // Refuses with a distinct error, so that getting ErrDeleteCancelled back through the tool
  // environment shows this very hook was called.
  h.AllowDelete = [](const core::Context&, std::string_view) { return core::Status(core::Error(ErrDeleteCancelled)); };
  r_.Bind(std::move(h));
  collectNotes();
  // The work id and its list must be in place before `begin()`, because the guard's scene text,
  // which names the current item, is checked right after it.
  r_.State.WorkID = "w-1";
  saveList("w-1", 2);
  begin();

  tool::Env& e = r_.tools;
  EXPECT_EQ(e.Dir, site_);
  // The environment points at the runner's own state and holds no copy, so both see the same
  // changes.
  EXPECT_EQ(e.State, &r_.State);
  EXPECT_EQ(e.SiteOrigin, "https://a.example.com");
  EXPECT_EQ(e.PreviewBase, "http://127.0.0.1:8123/");
  EXPECT_THAT(e.ExtToolPaths, ElementsAre("/opt/tool"));
  ASSERT_EQ(e.MCPServers.size(), 1u);
  EXPECT_EQ(e.MCPServers[0].Name, "docs");
  EXPECT_TRUE(e.ModelVision);
  ASSERT_TRUE(e.AllowDelete);
  EXPECT_THAT(e.AllowDelete(core::Context::background(), "删除页面"), ErrorIs(ErrDeleteCancelled));
  EXPECT_EQ(r_.guard.Dir, site_);
  ASSERT_TRUE(r_.guard.OnDelta);
  r_.guard.OnDelta("你好");
  EXPECT_THAT(deltas, ElementsAre("你好"));
  EXPECT_THAT(r_.guard.Scene, HasSubstr("当前项：t1 local"));

  // Progress notes of the tools go through the guard to the page, with the
  // tool's description; trace lines go to the run log with the turn's ids.
  tool::note(&e, "readfile", "done", "读了 a.html");
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0].Name, "readfile");
  EXPECT_EQ(notes_[0].Status, "done");
  EXPECT_EQ(notes_[0].Line, "readfile：读了 a.html");
  EXPECT_FALSE(notes_[0].Desc.empty());
  EXPECT_THAT(r_.guard.Lines, ElementsAre("readfile：读了 a.html"));
  tool::trace(&e, "工具追踪", "正文");
  std::vector<llm::ModelTrace> log = traces();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Title, "工具追踪");
  EXPECT_EQ(log.back().SessionID, "chat-" + kNs);
  EXPECT_EQ(log.back().RunID, "run-" + kNs1);
  EXPECT_EQ(log.back().WorkID, "w-1");
}

// Without a PaintPick hook, or with a pick whose model name is blank, there is no generator. In
// the unready case the model name is empty too, so no half-filled pick comes back.
TEST_F(TurnStartTest, ThePainterIsTheReadyImageModelOrNone) {
  begin();
  EXPECT_EQ(internal::painter(r_).Gen, nullptr);

  Hooks h;
  h.PaintPick = [] { return model("https://img.example.com/v1", "img-1"); };
  r_.Bind(std::move(h));
  begin();
  tool::PainterPick pick = r_.tools.Painter();
  EXPECT_NE(pick.Gen, nullptr);
  EXPECT_EQ(pick.Model, "img-1");

  Hooks unready;
  unready.PaintPick = [] { return model("https://img.example.com/v1", " "); };
  r_.Bind(std::move(unready));
  pick = internal::painter(r_);
  EXPECT_EQ(pick.Gen, nullptr);
  EXPECT_EQ(pick.Model, "");
}

// Embed stays null without a PickVector hook and also when the picked model has no name. A named
// model gives an embedder, both from memory() and in the tools' own Memory after `begin()`.
TEST_F(TurnStartTest, MemoryUsesVectorsOnlyFromAReadyModelAndReportsItsWork) {
  EXPECT_EQ(internal::memory(r_).Embed, nullptr);
  Hooks h;
  h.PickVector = [] { return model("https://emb.example.com/v1", ""); };
  r_.Bind(std::move(h));
  EXPECT_EQ(internal::memory(r_).Embed, nullptr);

  Hooks ready;
  ready.PickVector = [] { return model("https://emb.example.com/v1", "emb-1"); };
  r_.Bind(std::move(ready));
  collectNotes();
  begin();
  memory::Memory m = internal::memory(r_);
  EXPECT_EQ(m.Dir, site_);
  ASSERT_NE(m.Embed, nullptr);
  EXPECT_EQ(m.Embed->Name(), "emb-1");
  ASSERT_NE(r_.tools.Memory.Embed, nullptr);

  ASSERT_TRUE(m.Busy);
  // Busy sends the running note at once and returns a function that sends the done note with the
  // count, here 3. Alert adds a failed note and also writes the message to the run log.
  std::function<void()> done = m.Busy(3);
  done();
  ASSERT_TRUE(m.Alert);
  m.Alert("向量接口返回 500：坏了");
  ASSERT_EQ(notes_.size(), 3u);
  EXPECT_EQ(notes_[0].Status, "running");
  EXPECT_EQ(notes_[0].Line, "记忆：正在整理记忆");
  EXPECT_EQ(notes_[1].Status, "done");
  EXPECT_EQ(notes_[1].Line, "记忆：已整理 3 条记忆");
  EXPECT_EQ(notes_[2].Status, "failed");
  EXPECT_THAT(runLog(), ::testing::Contains(Pair("记忆向量失败", "向量接口返回 500：坏了")));
}

TEST_F(TurnStartTest, TheRecorderKeepsStepsRaisesTheItemCountAndNotesFailures) {
  r_.State.WorkID = "w-1";
  saveList("w-1", 2);
  begin();
  EXPECT_EQ(r_.guard.WorkItems, 2);

  // The list is saved before the call is recorded, since the recorder takes the new item count
  // from the saved list and not from the arguments.
  saveList("w-1", 4);
  r_.guard.record("修改计划", "setworklist", {{"items", "四项"}}, true);
  EXPECT_EQ(r_.guard.WorkItems, 4);
  saveList("w-1", 1);
  r_.guard.record("修改计划", "setworklist", {{"items", "一项"}}, true);
  EXPECT_EQ(r_.guard.WorkItems, 4) << "a shorter list never lowers the count";
  saveList("w-1", 6);
  r_.guard.record("修改计划", "setworklist", {{"items", "六项"}}, false);
  EXPECT_EQ(r_.guard.WorkItems, 4) << "a failed call counts nothing";

  // Set before the call is recorded, because the failure text is taken from the guard and not
  // passed in.
  r_.guard.LastErr = "写入被拒";
  r_.guard.record("本地执行", "writefile", {{"path", "网页/a.html"}, {"mode", "new"}}, false);
  EXPECT_EQ(r_.tools.LastFailFn, "writefile");
  EXPECT_EQ(r_.tools.LastFailErr, "写入被拒");

  // Failed calls are logged as steps too: three list changes and one write make four.
  ASSERT_EQ(r_.tools.StepLog.size(), 4u);
  EXPECT_EQ(r_.tools.StepLog[0].Func, "setworklist");
  EXPECT_EQ(r_.tools.StepLog[0].Args, "items=四项");
  const memory::Step& last = r_.tools.StepLog[3];
  EXPECT_EQ(last.Func, "writefile");
  // The two arguments are compared without regard to order, so the check doesn't depend on how the
  // argument map is walked.
  EXPECT_THAT(text::split(last.Args, "，"), UnorderedElementsAre("path=网页/a.html", "mode=new"));
}

}  // namespace
}  // namespace tevako::kernel::run
