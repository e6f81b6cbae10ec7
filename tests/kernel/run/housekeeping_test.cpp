// What the stages share: the run log, the scene and the live work list, the
// emergency hand-off, the checkpoint and the summary helpers.
#include <filesystem>
#include <string>

#include "core/text.h"
#include "kernel/dialogue/reception.h"
#include "kernel/dialogue/reply.h"
#include "runner_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using tevako::testing::IsOk;

// Checks the helpers that keep a turn's records in step: the state in memory, the stored state,
// the run log and the files in the work folder. Most tests change one copy, call a helper and
// compare the others. beginTurn has to run before a test relies on the turn's ids or on the
// overflow hook, and the ids can be predicted because they are made from the fixture's fixed start
// time.
const std::string kNs = std::to_string(kStartNanos);
// The run id made right after the session id, while the clock stands still.
const std::string kNs1 = std::to_string(kStartNanos + 1);

class HousekeepingTest : public RunnerTest {
 protected:
  // Called after a test has filled the state, so the turn starts with the work id and summary
  // already in place.
  void begin() { internal::beginTurn(r_, core::Context::background()); }
  // Two chat rows; the id of the newer.
  int64_t chatRows() {
    auto store = localfs::OpenDir(site_);
    EXPECT_THAT(store, IsOk());
    EXPECT_THAT(store->AppendChat("user", "2026-12-18 10:00", "{}"), IsOk());
    EXPECT_THAT(store->AppendChat("agent", "2026-12-18 10:01", "{}"), IsOk());
    // Closed before the newest id is read, since LatestChatID is given only the folder and not
    // this store.
    EXPECT_THAT(store->Close(), IsOk());
    return dialogue::LatestChatID(site_);
  }
};

TEST_F(HousekeepingTest, ARunLogEntryCarriesTheTurnsIDs) {
  r_.State.WorkID = "w-3";
  begin();
  internal::note(r_, "派给执行者", "本地执行");
  std::vector<llm::ModelTrace> log = traces();
  ASSERT_FALSE(log.empty());
  const llm::ModelTrace& t = log.back();
  EXPECT_EQ(t.Title, "派给执行者");
  EXPECT_EQ(t.Body, "本地执行");
  EXPECT_EQ(t.Kind, "run");
  EXPECT_EQ(t.SessionID, "chat-" + kNs);
  EXPECT_EQ(t.RunID, "run-" + kNs1);
  EXPECT_EQ(t.WorkID, "w-3");
  EXPECT_EQ(t.Step, "");
}

TEST_F(HousekeepingTest, TheWorkFileWinsOverTheStateCopy) {
  r_.State.PendingWork = listOf("w-1", 1).Encode();
  const std::string before = r_.State.PendingWork;
  // The three calls add one condition at a time: no work id, an id without a file, then both. Only
  // the last replaces the state's copy, taking it from one item to three.
  internal::syncWorkFile(r_);
  EXPECT_EQ(r_.State.PendingWork, before) << "no work id: nothing to read";
  r_.State.WorkID = "w-1";
  internal::syncWorkFile(r_);
  EXPECT_EQ(r_.State.PendingWork, before) << "no file: the state's copy stays";
  saveList("w-1", 3);
  internal::syncWorkFile(r_);
  EXPECT_EQ(work::DecodeWorkList(r_.State.PendingWork).Items.size(), 3u);
}

TEST_F(HousekeepingTest, TheSceneIsRewrittenForTheLiveList) {
  r_.State.WorkID = "w-1";
  saveList("w-1", 2);
  begin();
  // One error text feeds two places, the stop reason in the breakpoint file and the original error
  // in the guard's scene.
  r_.tools.LastFailErr = "连接超时";
  internal::refreshScene(r_);
  EXPECT_THAT(tmp_.read("site/工件/chat/w-1/进度.md"), HasSubstr("t2 local 改第 2 页"));
  const std::string breakpoint = tmp_.read("site/工件/chat/w-1/断点.md");
  EXPECT_THAT(breakpoint, HasSubstr("run_id：run-" + kNs1));
  EXPECT_THAT(breakpoint, HasSubstr("停因：连接超时"));
  EXPECT_THAT(r_.guard.Scene, HasSubstr("原始错误：连接超时"));
  EXPECT_THAT(r_.guard.Scene, HasSubstr("当前项：t1 local"));
  EXPECT_EQ(internal::sceneNote(r_), r_.guard.Scene);
}

TEST_F(HousekeepingTest, ALiveListIsKeptInTheStateAndItsFolder) {
  dialogue::State st;
  st.WorkID = "w-2";
  // The list comes without a work id and takes w-2 from the state, both in the encoded copy and in
  // the folder.
  internal::saveLiveList(site_, st, "run-9", "没做完", listOf("", 2));
  work::WorkList kept = work::DecodeWorkList(st.PendingWork);
  EXPECT_EQ(kept.WorkID, "w-2");
  EXPECT_EQ(kept.Items.size(), 2u);
  auto file = work::ReadScoped(site_, "w-2");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->Items.size(), 2u);
  const std::string breakpoint = tmp_.read("site/工件/chat/w-2/断点.md");
  EXPECT_THAT(breakpoint, HasSubstr("run_id：run-9"));
  EXPECT_THAT(breakpoint, HasSubstr("停因：没做完"));

  // A list older than the file is not written over it; the state still
  // takes it, and the refusal goes nowhere.
  work::WorkList newer = listOf("w-2", 3);
  newer.Version = 9;
  ASSERT_THAT(work::SaveScoped(site_, newer), IsOk());
  work::WorkList older = listOf("w-2", 1);
  // Version 2 loses to version 9 on disk. The item counts tell the copies apart: the state ends up
  // with one item and the file keeps three.
  older.Version = 2;
  internal::saveLiveList(site_, st, "run-9", "", older);
  EXPECT_EQ(work::DecodeWorkList(st.PendingWork).Items.size(), 1u);
  EXPECT_EQ(work::ReadScoped(site_, "w-2")->Items.size(), 3u);

  // Without a folder only the state changes.
  dialogue::State bare;
  // With no id in the state, the list's own id is kept.
  internal::saveLiveList("", bare, "", "", listOf("w-4", 1));
  EXPECT_EQ(work::DecodeWorkList(bare.PendingWork).WorkID, "w-4");
  EXPECT_FALSE(tmp_.exists("site/工件/chat/w-4"));
}

TEST_F(HousekeepingTest, AContextOverflowRollsTheSessionOverAndTheTurnGoesOn) {
  const int64_t latest = chatRows();
  r_.State.Summary = "[当前目标] 改首页\n[已完成项] 改了标题";
  r_.State.WorkID = "w-1";
  saveList("w-1", 1);
  begin();
  // The guard runs the hand-off through the hook the turn start set.
  r_.guard.RunOverflowOnce();
  EXPECT_THAT(r_.State.Summary, StartsWith(std::string(dialogue::kHandoffHeading)));
  // The cut lands on the newest chat row, so both rows now lie behind it.
  EXPECT_EQ(r_.State.TopicCut, latest);
  EXPECT_THAT(runLog(), Contains(Pair("上下文紧急滚动", "已写交接单并划断近轮，本轮继续")));
  // The hand-off saves the state itself, so the new summary and cut are stored without any further
  // step by the turn.
  dialogue::State s = stored();
  EXPECT_EQ(s.Summary, r_.State.Summary);
  EXPECT_EQ(s.TopicCut, latest);
  EXPECT_TRUE(tmp_.exists("site/工件/chat/w-1/断点.md"));
}

TEST_F(HousekeepingTest, DroppingTheCheckpointTouchesTheStoreOnlyForAChat) {
  const core::Context ctx = core::Context::background();
  dialogue::Checkpoints store(site_);
  ASSERT_THAT(store.Set(ctx, "turn", "检查点"), IsOk());
  auto waiting = [](dialogue::State& s) {
    s.CheckpointID = "turn";
    s.InterruptID = "i-1";
    s.AskCalls = "[]";
  };
  // The checkpoint id, interrupt id and ask calls, joined.
  auto checkpointFields = [](const dialogue::State& s) { return s.CheckpointID + s.InterruptID + s.AskCalls; };

  Runner job;
  job.Dir = site_;
  // A detached run clears its own fields but must leave the stored checkpoint alone, as it belongs
  // to the chat. Both runners use the same folder, so this case has to run while the checkpoint
  // still exists.
  job.DetachSession = true;
  waiting(job.State);
  internal::dropCheckpoint(job);
  EXPECT_EQ(checkpointFields(job.State), "");
  auto kept = store.Get(ctx, "turn");
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(*kept, std::optional<std::string>("检查点"));

  waiting(r_.State);
  internal::dropCheckpoint(r_);
  EXPECT_EQ(checkpointFields(r_.State), "");
  auto gone = store.Get(ctx, "turn");
  ASSERT_THAT(gone, IsOk());
  // A missing checkpoint is a successful read with no value, not an error.
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_THAT(runLog(), Not(Contains(::testing::Key("清除检查点失败"))));
}

TEST_F(HousekeepingTest, AFailedCheckpointDropIsLogged) {
  tevako::testing::TempDir other;
  // A directory where the database file belongs makes opening the store fail.
  std::filesystem::create_directories(other / "site.db");
  Runner r;
  r.Dir = other.path().string();
  r.State.CheckpointID = "turn";
  internal::dropCheckpoint(r);
  // The state is cleared even though the store could not be, so the turn does not go on waiting
  // for the old checkpoint.
  EXPECT_EQ(r.State.CheckpointID, "");
  auto log = llm::ReadTrace(r.Dir);
  ASSERT_THAT(log, IsOk());
  ASSERT_FALSE(log->empty());
  EXPECT_EQ(log->back().Title, "清除检查点失败");
  EXPECT_THAT(log->back().Body, HasSubstr("site.db"));
}

TEST_F(HousekeepingTest, AReplysSummaryIsFoldedInCutAndSaved) {
  std::string longBody(900, 'x');
  internal::keepSummary(r_, "好的。\n----对话摘要----\n" + longBody + "\n----话题----\n接着");
  // 900 characters are cut to 800 and an ellipsis is added, which makes 801. The topic section
  // after the summary is not taken in.
  EXPECT_EQ(r_.State.Summary, std::string(800, 'x') + "…");
  EXPECT_THAT(runLog(), Contains(Pair("摘要过长已截断", "超过 800 字")));
  EXPECT_EQ(stored().Summary, r_.State.Summary);

  // A reply without a summary section changes nothing and saves nothing.
  r_.State.Summary = "只在内存";
  internal::keepSummary(r_, "好的。");
  EXPECT_EQ(r_.State.Summary, "只在内存");
  EXPECT_NE(stored().Summary, "只在内存");
}

TEST_F(HousekeepingTest, AFreshTopicResetsTheSummaryAndCutsTheTopic) {
  const int64_t latest = chatRows();
  // The goal alone is longer than 400 characters, so the reset has to shorten it as well as drop
  // the finished items.
  r_.State.Summary = "[当前目标] " + std::string(500, 'g') + "\n[已完成项] 改了标题";
  r_.State.PendingPlan = "旧方案";
  r_.State.PendingQuestion = "选哪个？";
  r_.State.PendingExperience = "{}";
  // The topic section says to carry on, so the old plan stays although the user's words speak of a
  // new topic.
  internal::compressTopic(r_, "好的。\n----话题----\n接着", "换个话题");
  EXPECT_EQ(r_.State.PendingPlan, "旧方案") << "not a fresh topic";

  internal::compressTopic(r_, "好的。\n----话题----\n新话题", "做个新页面");
  EXPECT_LE(core::text::count(r_.State.Summary), 400u);
  EXPECT_THAT(r_.State.Summary, Not(HasSubstr("改了标题")));
  EXPECT_EQ(r_.State.PendingPlan, "");
  EXPECT_EQ(r_.State.PendingQuestion, "");
  EXPECT_EQ(r_.State.PendingExperience, "");
  // The cut moves to the newest row, which keeps the earlier conversation out of the next turn.
  EXPECT_EQ(r_.State.TopicCut, latest);
  EXPECT_THAT(runLog(), Contains(Pair("换话题", "摘要已安全重置至 400 字内")));
  EXPECT_THAT(runLog(), Contains(Pair("换话题", "下一轮不再带这之前的对话和旧计划")));
  EXPECT_EQ(stored().TopicCut, latest);
}

}  // namespace
}  // namespace tevako::kernel::run
