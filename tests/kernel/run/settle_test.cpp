// The shell's undo, work-ticket and close-note entries on a real site
// folder with a real ledger.
#include "kernel/run/settle.h"

#include <filesystem>

#include "core/files.h"
#include "kernel/work/workspace.h"
#include "localfs/store.h"
#include "ops/undo_available.h"
#include "runner_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using tevako::testing::IsOk;

// These tests drive the free functions UndoWorkspace, SettleWork and DismissClose, which take a
// site folder, a dialogue state or a runner. writeLocal builds the history they act on: it opens
// the store, tags it with run, session and work, writes one file and closes it again, so the
// ledger and archives are on disk before the entry runs. saveList supplies the open items that
// decide whether a ticket counts as unfinished. Results are checked as the exact sentence shown to
// the user, together with the fields of the dialogue state that changed or had to stay.
class SettleTest : public RunnerTest {
 protected:
  // Writes a site file through the store as run `run` of work `workID`, so
  // the ledger records a local step with its archive.
  void writeLocal(const std::string& rel, const std::string& text, const std::string& run,
                  const std::string& workID = "") {
    auto store = localfs::OpenDir(site_);
    ASSERT_THAT(store, IsOk());
    // The ids go in before Write, because the step it records in the ledger is filed under them.
    store->TurnID = run;
    store->SessionID = "chat-1";
    store->WorkID = workID;
    ASSERT_THAT(store->Write(rel, text), IsOk());
    (void)store->Close();
  }
  std::string siteFile(const std::string& rel) {
    auto text = core::readFile(std::filesystem::path(site_) / rel);
    // Any failed read gives this marker, so a test can expect a removed file with a plain string
    // comparison.
    return text.ok() ? *text : "<gone>";
  }
};

TEST_F(SettleTest, UndoWorkspaceTakesBackTheLastRunOverEverySession) {
  writeLocal("网页/a.html", "old", "run-1");
  writeLocal("网页/a.html", "new", "run-2");
  // An empty run id means the latest run. Here that is run-2, so its text "new" gives way to "old"
  // from run-1.
  auto report = UndoWorkspace(site_, "", true, nullptr, nullptr);
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->RunID, "run-2");
  EXPECT_THAT(report->Files, ElementsAre("网页/a.html"));
  EXPECT_EQ(siteFile("网页/a.html"), "old");

  auto named = UndoWorkspace(site_, "run-1", true, nullptr, nullptr);
  ASSERT_THAT(named, IsOk());
  EXPECT_EQ(named->RunID, "run-1");
  // run-1 created the page, so taking it back removes the file and leaves no earlier text.
  EXPECT_EQ(siteFile("网页/a.html"), "<gone>");
}

TEST_F(SettleTest, UndoWorkspaceWithoutAFolderFails) {
  auto report = UndoWorkspace("", "", true, nullptr, nullptr);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message(), "没有站点目录");
}

TEST_F(SettleTest, ContinueBindsTheTicketWithActionTrimmedButCaseKept) {
  dialogue::State st;
  EXPECT_EQ(SettleWork(site_, &st, " w-old ", " continue "), "已接上这张单，下一步先看断点。");
  EXPECT_EQ(st.WorkID, "w-old");
  EXPECT_EQ(st.ResumeWork, "w-old");
  EXPECT_TRUE(st.ResumeInject);

  dialogue::State other;
  // Trimming does not fold case: "Continue" is not recognised and gets the same answer as
  // shelving, with the state untouched.
  EXPECT_EQ(SettleWork(site_, &other, "w-old", "Continue"), "先搁着。旧单还在，新会话按空待办走。");
  EXPECT_EQ(other, dialogue::State{});
  EXPECT_EQ(SettleWork(site_, &other, "w-old", "先搁着"), "先搁着。旧单还在，新会话按空待办走。");
  EXPECT_EQ(other, dialogue::State{});
  // Without a state there is nothing to bind, and the answer is empty text.
  EXPECT_EQ(SettleWork(site_, nullptr, "w-old", "继续"), "");
}

TEST_F(SettleTest, ContinueRefusesWhileAnotherBoundTicketIsOpen) {
  // One open item is what makes w-now block the other ticket; being bound is not enough, as the
  // w-missing case below shows.
  saveList("w-now", 1);
  dialogue::State st;
  st.WorkID = "w-now";
  EXPECT_EQ(SettleWork(site_, &st, "w-old", "继续"),
            "当前会话已有另一张未收口单，不替换、不合并。先把当前单放弃或搁置，再绑定旧单。");
  EXPECT_EQ(st.WorkID, "w-now");
  EXPECT_FALSE(st.ResumeInject);

  // The same ticket binds again even with open items.
  EXPECT_EQ(SettleWork(site_, &st, "w-now", "继续"), "已接上这张单，下一步先看断点。");
  EXPECT_TRUE(st.ResumeInject);

  // A bound work whose list is missing counts as having no open work.
  dialogue::State gone;
  gone.WorkID = "w-missing";
  EXPECT_EQ(SettleWork(site_, &gone, "w-old", "继续"), "已接上这张单，下一步先看断点。");
  EXPECT_EQ(gone.WorkID, "w-old");
}

TEST_F(SettleTest, ContinueSaysWhenTheArchivesAreGone) {
  writeLocal("网页/a.html", "v1", "run-1", "w-old");
  // The pair answers two questions: whether the ledger has steps of this work, and whether their
  // archives are still there. Pruning turns only the second to false.
  ASSERT_EQ(ops::UndoAvailable(site_, "w-old"), std::make_pair(true, true));
  // The archive folders were pruned; the ledger still names the step.
  for (const auto& month : std::filesystem::directory_iterator(std::filesystem::path(site_) / "ops")) {
    // Plain files in ops, such as last.json, are skipped so that the ledger still names the step.
    if (month.is_directory()) std::filesystem::remove_all(month.path() / "archive");
  }
  ASSERT_EQ(ops::UndoAvailable(site_, "w-old"), std::make_pair(true, false));
  dialogue::State st;
  EXPECT_EQ(SettleWork(site_, &st, "w-old", "继续"), "存档已经不在，只能接着做、不能撤回。");
  // A missing archive changes the sentence but does not stop the binding.
  EXPECT_EQ(st.WorkID, "w-old");
}

TEST_F(SettleTest, AbandonCancelsTheTicketAndUnbindsOnlyTheBoundOne) {
  saveList("w-old", 2);
  saveList("w-now", 1);
  dialogue::State st;
  st.SessionID = "chat-1";
  st.WorkID = "w-now";
  st.PendingWork = listOf("w-now", 1).Encode();

  // w-old is abandoned by its id while w-now is bound, so the session's work id and its encoded
  // list must both survive.
  EXPECT_EQ(SettleWork(site_, &st, "w-old", "abandon"), "已放弃这张单。");
  EXPECT_EQ(st.WorkID, "w-now");
  EXPECT_FALSE(st.PendingWork.empty());

  EXPECT_EQ(SettleWork(site_, &st, "w-now", "放弃"), "已放弃这张单。");
  EXPECT_EQ(st.WorkID, "");
  EXPECT_EQ(st.PendingWork, "");
}

TEST_F(SettleTest, DismissCloseClearsTheNote) {
  r_.CloseNote = work::CloseNote{"w-1", "改首页", "t2", {"继续", "放弃"}};
  DismissClose(&r_);
  EXPECT_EQ(r_.CloseNote, work::CloseNote{});
  // A null runner is accepted; the check is that the call returns.
  DismissClose(nullptr);
}

}  // namespace
}  // namespace tevako::kernel::run
