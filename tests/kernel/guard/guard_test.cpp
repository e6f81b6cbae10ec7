/*
 * Exercises Guard, the state that one turn's agents share: the model-call budget and deadline,
 * failure counts by agent, the first stop error, the circuit switches, tool progress and trace
 * notes. Begin admits or refuses a model call, Stop records why the turn ended, Reason picks the
 * error to report, and Reset prepares the next turn. The fixture drives time through a fixed
 * clock, so deadline and timestamp checks are exact.
 */
#include "kernel/guard/guard.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/llm/trace.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::guard {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

using namespace std::chrono_literals;

// Every time in these tests derives from this instant, so one nanosecond is enough to pass a
// deadline.
const core::SysTime kNow = core::fromUnixNanos(1'700'000'000'000'000'000);

class GuardTest : public ::testing::Test {
 protected:
  // The guard keeps a pointer to the clock. `clock_` is declared before `g_`, so it is built first
  // and destroyed last.
  GuardTest() { g_.clock = &clock_; }
  core::FixedClock clock_{kNow};
  Guard g_;
};

// The limit is 16 + 4 × items, held between 16 and 40: 5 items give 36, 6 give 40, and 7 would
// give 44 but stay at 40. A negative count acts as zero. With 1 << 30 items the product no longer
// fits a 32-bit int, so the count has to be bounded before it is multiplied. A local wide run
// yields 0, which means no limit.
TEST_F(GuardTest, CallLimitGrowsWithOpenItemsUpToForty) {
  struct Row {
    int items;
    bool local;
    int want;
  } rows[] = {{0, false, 16}, {1, false, 20}, {2, false, 24}, {5, false, 36}, {6, false, 40},
              {7, false, 40}, {-3, false, 16}, {1 << 30, false, 40}, {3, true, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.items);
    g_.WorkItems = r.items;
    g_.LocalWide = r.local;
    EXPECT_EQ(g_.ModelCallLimit(), r.want);
  }
}

TEST_F(GuardTest, BeginCountsUntilTheLimitIsReached) {
  for (int i = 0; i < 16; ++i) ASSERT_THAT(g_.Begin("接待"), IsOk());
  EXPECT_EQ(g_.ModelCalls, 16);
  auto st = g_.Begin("接待");
  // The message joins the specific reason and the general text of ErrCallLimit, so callers can
  // test for the kind while users read the detail. A refused call is not counted: ModelCalls stays
  // at 16.
  EXPECT_THAT(st, ErrorIs(ErrCallLimit));
  EXPECT_THAT(st, HasMessage("这一次大任务请求大模型已满 16 次，已停下来，请协助: "
                             "这一次大任务请求大模型已到上限，已停下来，请协助"));
  EXPECT_EQ(g_.ModelCalls, 16);
  EXPECT_FALSE(g_.Stopped()) << "Begin leaves the stop error to its caller";

  g_.LocalWide = true;
  // 1000 calls are far past 40, so admission here shows that a limit of 0 means unlimited and not
  // "none allowed".
  g_.ModelCalls = 1000;
  EXPECT_THAT(g_.Begin("接待"), IsOk());
}

TEST_F(GuardTest, DeadlineIsCheckedBeforeTheCount) {
  g_.TurnDeadline = kNow;
  EXPECT_THAT(g_.Begin("a"), IsOk()) << "a deadline not yet passed admits";
  clock_.advance(1ns);
  // 99 calls exceed the limit of 16 as well, so both refusals apply at once. Only the message
  // tells them apart, because the deadline shares the ErrCallLimit kind.
  g_.ModelCalls = 99;
  auto st = g_.Begin("a");
  EXPECT_THAT(st, ErrorIs(ErrCallLimit));
  EXPECT_THAT(st, HasMessage("本轮执行已达到最大物理时限，已强制停下，请协助: "
                             "这一次大任务请求大模型已到上限，已停下来，请协助"));
}

TEST_F(GuardTest, AnAgentThatFailedTwiceIsStoppedAlone) {
  g_.NoteFail("本地执行");
  EXPECT_THAT(g_.Begin("本地执行"), IsOk());
  // The second failure is the threshold: one still admits the agent, two refuse it. Counts are
  // kept by agent name, so the other agent goes on, and ClearFail readmits this one.
  g_.NoteFail("本地执行");
  EXPECT_EQ(g_.Fails("本地执行"), 2);
  auto st = g_.Begin("本地执行");
  EXPECT_THAT(st, ErrorIs(ErrSubTaskStop));
  EXPECT_THAT(st, HasMessage("这个子任务已经两次没完成，已停止请求大模型，请选择接下来怎么做：本地执行"));
  EXPECT_THAT(g_.Begin("后台维护"), IsOk());
  g_.ClearFail("本地执行");
  EXPECT_EQ(g_.Fails("本地执行"), 0);
  EXPECT_THAT(g_.Begin("本地执行"), IsOk());
}

TEST_F(GuardTest, FirstStopErrorWinsAndExplainsTheTurn) {
  core::Error first("第一");
  EXPECT_THAT(g_.Stop(first), HasMessage("第一"));
  (void)g_.Stop(core::Error("第二"));
  ASSERT_TRUE(g_.Stopped());
  EXPECT_THAT(*g_.Stopped(), HasMessage("第一"));

  core::Context cancelled = core::Context::background().withCancel();
  cancelled.cancel();
  // A recorded stop outranks the cancelled context, and the context outranks the error of the run.
  // The guard without a stop below shows the remaining two steps of that order.
  EXPECT_THAT(g_.Reason(cancelled, core::Error("run")), HasMessage("第一"));

  Guard fresh;
  EXPECT_THAT(fresh.Reason(cancelled, core::Error("run")), ErrorIs(core::kCanceled));
  // A negative timeout has already expired, so the deadline case needs no waiting.
  core::Context late = core::Context::background().withTimeout(-1s);
  EXPECT_THAT(fresh.Reason(late, core::Error("run")), ErrorIs(core::kDeadlineExceeded));
  EXPECT_THAT(fresh.Reason(core::Context::background(), core::Error("run")), HasMessage("run"));
}

// Each field is first given a non-default value, otherwise a Reset that did nothing could pass.
// Fields that belong to the turn must fall back, while hooks, directory, ids, scene and item count
// must stay.
TEST_F(GuardTest, ResetClearsTheTurnAndKeepsTheWiring) {
  int notes = 0;
  g_.OnTool = [&](const ToolNote&) { ++notes; };
  g_.WorkItems = 3;
  g_.LocalWide = true;
  g_.Dir = "/site";
  g_.SessionID = "chat-1";
  g_.RunID = "run-1";
  g_.WorkID = "w-1";
  g_.Scene = "场景";
  g_.ModelCalls = 7;
  g_.NoteFail("a");
  g_.Tool("readfile", "done", "ok");
  g_.Calls.push_back(Call{"a", "readfile", {}, true, {}});
  g_.WorkFile = "index.html";
  g_.WorkItemID = "t1";
  g_.LastPromptTokens = 900;
  g_.PrevPromptTokens = 5;
  g_.LastErr = "x";
  g_.TripCircuitFor("a");
  g_.TurnDeadline = kNow;
  (void)g_.Stop(core::Error("stop"));
  // Three identical results for the same call trip the breaker. The assertion after it proves the
  // breaker was open, which gives the empty check after Reset its meaning.
  for (int i = 0; i < 3; ++i) g_.NoteCircuit("a", "readfile", {{"path", "a.html"}}, "same", nullptr);
  ASSERT_TRUE(g_.CheckCircuit("a", "readfile", {{"path", "a.html"}}).trip);

  g_.Reset();

  EXPECT_EQ(g_.ModelCalls, 0);
  EXPECT_EQ(g_.Fails("a"), 0);
  EXPECT_THAT(g_.Lines, IsEmpty());
  EXPECT_THAT(g_.Calls, IsEmpty());
  EXPECT_EQ(g_.WorkFile, "");
  EXPECT_EQ(g_.WorkItemID, "");
  // The last prompt size moves into the previous slot before it is zeroed, so 900 replaces the old
  // 5.
  EXPECT_EQ(g_.PrevPromptTokens, 900);
  EXPECT_EQ(g_.LastPromptTokens, 0);
  EXPECT_EQ(g_.LastErr, "");
  EXPECT_FALSE(g_.CircuitOpen);
  EXPECT_EQ(g_.CircuitAgent, "");
  EXPECT_EQ(g_.LastTrip(), CircuitTrip{});
  EXPECT_FALSE(g_.Stopped());
  EXPECT_EQ(g_.TurnDeadline, core::SysTime{});
  EXPECT_EQ(g_.CheckCircuit("a", "readfile", {{"path", "a.html"}}), CircuitCheck{}) << "breaker dropped";

  EXPECT_EQ(g_.WorkItems, 3);
  EXPECT_TRUE(g_.LocalWide);
  EXPECT_EQ(g_.Dir, "/site");
  EXPECT_EQ(g_.SessionID, "chat-1");
  EXPECT_EQ(g_.RunID, "run-1");
  EXPECT_EQ(g_.WorkID, "w-1");
  EXPECT_EQ(g_.Scene, "场景");
  g_.Tool("x", "running", "");
  // One note came from the "done" call before Reset and one from the "running" call just above.
  EXPECT_EQ(notes, 2) << "hooks survive the reset";
}

TEST(ToolMarkTest, OneTrimmedLineCutTo72Characters) {
  std::string name = "readfile";
  // The name and its colon count toward the 72, which leaves 63 characters for the text. In the
  // last row 61 x plus 中文 fill them, and 字 is dropped for the "…".
  std::string line70(70 - 9, 'x');  // "readfile" + "：" is 9 characters
  struct Row {
    const char* name;
    std::string line, want;
  } rows[] = {
      {"first line trimmed", "   已读取 12 行  \n第二行", "readfile：已读取 12 行"},
      {"carriage return ends the line", "ok\r\nrest", "readfile：ok"},
      {"blank line gives the name", " \n ", "readfile"},
      {"72 kept whole", std::string(72 - 9, 'x'), "readfile：" + std::string(63, 'x')},
      {"73 cut", std::string(73 - 9, 'x'), "readfile：" + std::string(63, 'x') + "…"},
      {"characters, not bytes", std::string(70 - 9, 'x') + "中文字", "readfile：" + line70 + "中文…"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ToolMark(name, r.line), r.want);
  }
}

TEST_F(GuardTest, ToolProgressNotifiesThePageAndKeepsFinishedLines) {
  g_.Tool("writefile", "running", "");  // no hooks: nothing to call
  std::vector<ToolNote> notes;
  g_.OnTool = [&](const ToolNote& n) { notes.push_back(n); };
  // Describe is not set yet, so this note has an empty description. A "running" call notifies the
  // page but adds nothing to Lines, which keeps the two finished calls.
  g_.Tool("readfile", "running", "");
  g_.Describe = [](std::string_view tool) { return std::string("读文件 ") + std::string(tool); };
  g_.Tool("readfile", "done", "共 3 行\n…");
  g_.Tool("writefile", "failed", "失败：没有权限");

  EXPECT_THAT(g_.Lines, ElementsAre("readfile：共 3 行", "writefile：失败：没有权限"));
  EXPECT_THAT(notes, ElementsAre(ToolNote{"readfile", "running", "readfile", ""},
                                 ToolNote{"readfile", "done", "readfile：共 3 行", "读文件 readfile"},
                                 ToolNote{"writefile", "failed", "writefile：失败：没有权限", "读文件 writefile"}));
  EXPECT_EQ(toJson(notes[1]),
            R"({"name":"readfile","status":"done","line":"readfile：共 3 行","desc":"读文件 readfile"})");
}

TEST_F(GuardTest, NoteWritesATraceLineWithTheTags) {
  g_.Note("无目录", "nothing is written");  // a blank Dir loses the line
  tevako::testing::TempDir site;
  g_.Dir = site.path().string();
  g_.SessionID = "chat-1";
  g_.RunID = "run-9";
  g_.WorkID = "w-2";
  g_.Note("工具熔断 readfile", "password=hunter2");
  auto trace = llm::ReadTrace(g_.Dir);
  ASSERT_THAT(trace, IsOk());
  // A single entry proves the note written with a blank Dir was dropped and not saved for later.
  ASSERT_EQ(trace->size(), 1u);
  const llm::ModelTrace& t = trace->front();
  EXPECT_EQ(t.Title, "工具熔断 readfile");
  EXPECT_EQ(t.Kind, "tool");
  // The secret's value must be gone from the stored body, because traces are written to disk.
  EXPECT_EQ(t.Body.find("hunter2"), std::string::npos);
  EXPECT_EQ(t.SessionID, "chat-1");
  EXPECT_EQ(t.RunID, "run-9");
  EXPECT_EQ(t.WorkID, "w-2");
  EXPECT_EQ(t.Step, "");
  EXPECT_EQ(t.Time, core::formatRFC3339Local(kNow));
}

TEST_F(GuardTest, CircuitSwitches) {
  EXPECT_FALSE(g_.CircuitBlocks("a"));
  g_.TripCircuitFor("a");
  EXPECT_TRUE(g_.CircuitBlocks("a"));
  EXPECT_FALSE(g_.CircuitBlocks("b"));
  // The switch without a name blocks agents that were not tripped themselves. ClearCircuit lifts
  // both kinds.
  g_.TripCircuit();
  EXPECT_TRUE(g_.CircuitBlocks("b"));
  g_.ClearCircuit();
  EXPECT_FALSE(g_.CircuitBlocks("a"));
  EXPECT_FALSE(g_.CircuitOpen);
}

TEST_F(GuardTest, FilterDroppedKeepsAnUntouchedListAsItIs) {
  std::vector<llm::ToolSpec> specs = {{"readfile", "", {}}, {"writefile", "", {}}};
  // With no drops recorded, the list keeps its specs and their order.
  EXPECT_EQ(g_.FilterDropped(specs), specs);
  EXPECT_THAT(g_.FilterDropped({}), IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::guard
