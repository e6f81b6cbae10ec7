// The shell's entries between turns: loading the session and the portrait,
// saving a round, and the clears after an undo and of the paint-down mark.
#include <filesystem>
#include <string>

#include "kernel/memory/blocks.h"
#include "ops/runs.h"
#include "runner_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Tests here seed site.db, the ledger or plain files under the temporary site, make a call on a
// runner, and read the outcome from the runner's memory, from `stored()` or from the run log. The
// clock is fixed, so ids that embed the time can be spelled out in full, and kNs is that instant
// as decimal text. Storage failures are provoked with a directory under the file's name or with a
// store closed early. What counts then is which state survives and which titles reach the log.
const std::string kNs = std::to_string(kStartNanos);

TEST_F(RunnerTest, LoadingTheSessionRestoresStateAndTidiesTheSite) {
  dialogue::State saved;
  saved.Summary = "[当前目标] 改首页";
  saved.SessionID = "chat-1";
  saved.WorkID = "w-1";
  ASSERT_THAT(dialogue::Save(site_, saved), IsOk());
  // A run of work w-1 that never ended, and one that belongs to no work.
  const std::string stalled = "run-" + kNs;
  // One nanosecond past the stalled run, so the two ids differ in their last digit and the check
  // on open runs can tell them apart.
  const std::string loose = "run-" + std::to_string(kStartNanos + 1);
  openRun(stalled, "chat-1", "w-1", "t2");
  openRun(loose, "chat-2", "", "");
  tmp_.write("site/待办任务/清单.md", "- [ ] t1 | local | 改首页\n");
  // The file is dated 47 days before the fixed clock's 2026-12-18, well outside the 14 days that
  // are kept.
  tmp_.write("site/logo/run/2026-11-01.jsonl", "{\"title\":\"旧\",\"body\":\"\"}\n");

  r_.LoadSession();

  EXPECT_EQ(r_.State.Summary, "[当前目标] 改首页");
  EXPECT_EQ(r_.State.SessionID, "chat-1");
  EXPECT_EQ(r_.State.WorkID, "w-1");
  // The folder comes from the work id and item the run was recorded with, w-1 and t2. The loose
  // run has neither and stays open below.
  EXPECT_THAT(tmp_.read("site/工件/chat/w-1/t2/总结.md"), HasSubstr("未收尾"));
  auto open = ops::OpenRuns(site_, clock_);
  ASSERT_THAT(open, IsOk());
  EXPECT_THAT(*open, ElementsAre(Field(&ops::Step::RunID, loose)));
  EXPECT_EQ(tmp_.read("site/待办任务/.migrated"), "w-legacy-" + kNs + "\n");
  EXPECT_FALSE(tmp_.exists("site/logo/run/2026-11-01.jsonl")) << "day logs past 14 days are pruned";
}

TEST_F(RunnerTest, AStallRepairThatCannotReadTheLedgerLeavesEverythingAlone) {
  openRun("run-" + kNs, "chat-1", "w-1", "t2");
  std::filesystem::remove(tmp_ / "site/ops/last.json");
  // A directory cannot be read as a file, so the ledger lookup fails whatever the user's
  // permissions are. The real file has to go first, because create_directories fails where a
  // regular file stands.
  std::filesystem::create_directories(tmp_ / "site/ops/last.json");
  internal::repairStalls(r_);
  EXPECT_FALSE(tmp_.exists("site/工件/chat/w-1/t2/总结.md"));
}

TEST_F(RunnerTest, ABrokenSiteDatabaseIsLoggedAndLoadingGoesOn) {
  tevako::testing::TempDir other;
  std::filesystem::create_directories(other / "site.db");
  // A separate runner is needed because the fixture's SetUp has already created a working site.db
  // in site_.
  Runner r;
  r.Dir = other.path().string();
  r.clock = &clock_;
  r.State.Summary = "本轮摘要";
  r.LoadSession();
  EXPECT_EQ(r.State.Summary, "本轮摘要");
  core::Status saved = r.SaveRound();
  EXPECT_THAT(saved, HasMessage(HasSubstr("site.db")));

  auto log = llm::ReadTrace(r.Dir);
  ASSERT_THAT(log, IsOk());
  std::vector<std::string> titles;
  for (const llm::ModelTrace& t : *log) titles.push_back(t.Title);
  // The match is exact and in call order: one entry from LoadSession, one from SaveRound.
  // SaveRound also returns its failure, and the logged body must equal that message.
  EXPECT_THAT(titles, ElementsAre("读取会话失败", "会话保存失败"));
  EXPECT_EQ(log->back().Body, saved.error().message());
}

TEST_F(RunnerTest, ThePortraitComesFromTheBlocksStoreOrTheTemplate) {
  r_.LoadSitePortrait();
  EXPECT_EQ(r_.State.Known, memory::PortraitTemplate());

  auto blocks = memory::OpenBlocks(site_);
  ASSERT_THAT(blocks, IsOk());
  ASSERT_THAT(blocks->Put({"portrait", "portrait", "商业意图采集：卖茶叶"}), IsOk());
  r_.Blocks = &*blocks;
  r_.LoadSitePortrait();
  EXPECT_EQ(r_.State.Known, "商业意图采集：卖茶叶");

  // The runner still points at the store, so this load takes the failing path and not the path
  // without a store. The tea text loaded before must not linger: Known falls back to the template.
  ASSERT_THAT(blocks->Close(), IsOk());
  r_.LoadSitePortrait();
  EXPECT_EQ(r_.State.Known, memory::PortraitTemplate());
  EXPECT_THAT(runLog(), Contains(Key("读取画像失败")));
}

TEST_F(RunnerTest, SavingARoundWritesTheStateExceptForADetachedRunner) {
  r_.State.Summary = "聊天摘要";
  ASSERT_THAT(r_.SaveRound(), IsOk());
  EXPECT_EQ(stored().Summary, "聊天摘要");

  Runner job;
  job.Dir = site_;
  job.DetachSession = true;
  // A summary of its own makes an unwanted write visible: had the detached runner saved, site.db
  // would hold this text in place of the chat's.
  job.State.Summary = "任务摘要";
  EXPECT_THAT(job.SaveRound(), IsOk());
  EXPECT_EQ(stored().Summary, "聊天摘要");

  EXPECT_THAT(SaveRound(nullptr), IsOk());
  EXPECT_EQ(LastTurnID(nullptr), "");
  r_.tools.TurnID = " run-9 \n";
  EXPECT_EQ(LastTurnID(&r_), "run-9");
}

TEST_F(RunnerTest, AnUndoTakesBackPublishingAndTheProofOfWork) {
  r_.tools.PageSaved = true;
  r_.tools.PublishOK = true;
  r_.tools.WorkProof.armed = true;
  r_.tools.WorkProof.ItemID = "t1";
  r_.tools.WorkProof.Changed = {"网页/a.html"};
  r_.State.Constraints.PublishOK = true;
  r_.State.Constraints.NoPublish = true;
  r_.ClearAfterUndo();
  EXPECT_FALSE(r_.tools.PageSaved);
  EXPECT_FALSE(r_.tools.PublishOK);
  EXPECT_EQ(r_.tools.WorkProof, tool::WorkProof{});
  EXPECT_FALSE(r_.State.Constraints.PublishOK);
  // The test never saves the state itself, so finding NoPublish in site.db shows that
  // ClearAfterUndo stored it. The user's ban on publishing outlives the undo, while the permission
  // does not.
  dialogue::State s = stored();
  EXPECT_FALSE(s.Constraints.PublishOK);
  EXPECT_TRUE(s.Constraints.NoPublish);
}

TEST_F(RunnerTest, ClearingPaintDownClearsBothMarksAndSaves) {
  r_.tools.PaintDown = true;
  r_.State.Constraints.PaintDown = true;
  r_.State.Constraints.AskWho = "配图";
  // The mark is stored as set beforehand, so reading it back as false proves that the clear
  // reached site.db and not just the runner's memory.
  ASSERT_THAT(dialogue::Save(site_, r_.State), IsOk());
  r_.ClearPaintDown();
  EXPECT_FALSE(r_.tools.PaintDown);
  EXPECT_FALSE(r_.State.Constraints.PaintDown);
  dialogue::State s = stored();
  EXPECT_FALSE(s.Constraints.PaintDown);
  EXPECT_EQ(s.Constraints.AskWho, "配图");
}

}  // namespace
}  // namespace tevako::kernel::run
