// Undo of runs, works and items, and covering server writes, on the
// stateful fake CMS and the real ledger, with online edits made between the
// write and the undo.
#include "kernel/tool/api/undo.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_cms.h"
#include "core/files.h"
#include "kernel/tool/api/cover.h"
#include "kernel/tool/page_check.h"
#include "kernel/tool/work.h"
#include "localfs/store.h"
#include "ops/ids.h"
#include "ops/record_step.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Sets up the two kinds of step an undo deals with: local file writes made through the store, and
// api steps, which come either from a real call or straight from record(). The fake CMS keeps its
// objects between requests, so a test can change one between the write and the undo.
class UndoTest : public APIFixture {
 protected:
  // Writes a site file through the store as the turn kRun, so the ledger
  // records a local step.
  void writeLocal(const std::string& rel, const std::string& text) {
    auto store = localfs::OpenDir(env_.Dir);
    ASSERT_THAT(store, IsOk());
    store->TurnID = kRun;
    ASSERT_THAT(store->Write(rel, text), IsOk());
    (void)store->Close();
  }

  std::string siteFile(const std::string& rel) {
    auto text = core::readFile(std::filesystem::path(env_.Dir) / rel);
    // The marker keeps a missing file distinct from an empty one.
    return text.ok() ? *text : "<gone>";
  }

  // An api step recorded straight into the ledger, as the archive records
  // one.
  ops::Step record(const std::string& run, const std::string& fn, const std::string& resource,
                   const std::string& before, const std::string& written, const std::string& item = "",
                   const std::string& session = "chat-1") {
    ops::Step s;
    s.Kind = "api";
    s.Fn = fn;
    s.Resource = resource;
    s.Action = "write";
    s.ItemID = item;
    // before.body is what an undo sends back, and written.body is what it compares with the online
    // object first. Nothing is sent to the CMS here, so a test must also put the written state
    // online if it expects the step to be covered.
    auto done = ops::RecordStep(env_.Dir, session, run, "w-1", item, s,
                                {{"before.body", before}, {"written.body", written}});
    EXPECT_THAT(done, IsOk());
    return done.ok() ? *done : ops::Step{};
  }

  std::vector<ops::Step> stepsOf(const std::string& run) {
    auto s = ops::ListRunSteps(env_.Dir, run);
    // A ledger error reads as no steps, so callers that need some have to check the count.
    return s.ok() ? *s : std::vector<ops::Step>{};
  }
};

TEST_F(UndoTest, LocalFilesComeBackBeforeServerWritesAreCoveredNewestFirst) {
  // The old text must be on disk before the store writes, or there would be no earlier version to
  // bring back.
  put("网页/a.html", "old");
  writeLocal("网页/a.html", "new");
  cms_.put("/quotations", "Q1", R"({"title":"旧"})");
  ASSERT_THAT(call("updatequotation", {"Q1", R"({"title":"新"})"}), IsOk());
  ASSERT_THAT(call("updatequotation", {"Q1", R"({"title":"更新"})"}), IsOk());
  // These flags stand for what the turn had earned by its writes. They are set by hand so that the
  // checks below can see the undo clear them.
  env_.PageSaved = true;
  SetPublishOK(&env_, true);
  env_.WorkProof.armed = true;
  env_.WorkProof.APIHits = 2;

  std::vector<std::string> fileAtSend, bodies;
  cms_.seen.clear();
  // The hook looks at the disk at the moment each PUT leaves, which is how the test proves that
  // the local file was already restored when the first server write was covered.
  cms_.onSend = [&](const APIRequest& r) {
    if (r.Method != "PUT") return;
    fileAtSend.push_back(siteFile("网页/a.html"));
    bodies.push_back(r.JSON);
  };
  auto report = UndoRun(&env_, "", true);
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->RunID, kRun);
  EXPECT_THAT(report->Files, ElementsAre("网页/a.html"));
  EXPECT_THAT(report->Covered, ElementsAre("updatequotation Q1", "updatequotation Q1"));
  EXPECT_THAT(report->Uncovered, IsEmpty());
  EXPECT_EQ(report->Message, "已撤回 1 处本地文件。已盖回：updatequotation Q1、updatequotation Q1");
  EXPECT_TRUE(report->CanRevert);
  EXPECT_THAT(fileAtSend, ElementsAre("old", "old"));
  // Order matters because each cover sets up the next. Online is 更新, which matches the second
  // write, so 新 is sent; that now matches the first write, so 旧 is sent. Oldest first would find
  // 更新 where 新 was expected and refuse.
  EXPECT_THAT(bodies, ElementsAre(HasSubstr("新"), HasSubstr("旧")));
  EXPECT_EQ(cms_.objects["/quotations/Q1"], R"({"title":"旧"})");

  // The turn's permissions went with the writes.
  EXPECT_FALSE(env_.PageSaved);
  EXPECT_FALSE(env_.PublishOK);
  // The consent is held both in the environment and in the session state, so both copies have to
  // be closed.
  EXPECT_FALSE(state_.Constraints.PublishOK);
  EXPECT_EQ(env_.WorkProof, WorkProof{});

  // Every api step is covered and has its cover step; nothing is undone
  // twice.
  std::vector<ops::Step> covers;
  for (const ops::Step& s : steps()) {
    if (s.Kind == "api") {
      EXPECT_TRUE(s.Covered) << s.Step;
    }
    if (s.Kind == "cover") covers.push_back(s);
  }
  // ASSERT is needed because covers[0] is indexed next.
  ASSERT_EQ(covers.size(), 2u);
  EXPECT_EQ(covers[0].Fn, "cover:updatequotation");
  // A cover step is itself recorded as not reversible, so an undo is not undone in turn.
  EXPECT_FALSE(covers[0].Reversible);
  // The first cover belongs to the newest write: it found 更新 online and put 新 there, and both
  // texts are archived.
  EXPECT_EQ(archived(covers[0], "before.body"), R"({"title":"更新"})");
  EXPECT_EQ(archived(covers[0], "covered.body"), R"({"title":"新"})");
  // Repeating the undo is harmless: the covered steps are passed over, and the cover steps are not
  // taken as work either.
  auto again = UndoRun(&env_, kRun, true);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->Message, kNothingToUndo);
}

TEST_F(UndoTest, AnObjectChangedOnlineIsNotOverwritten) {
  cms_.put("/quotations", "Q1", R"({"title":"旧","total_amount":12.5})");
  // The amount is written as the string "12.50" while the online object holds 12.5. The two count
  // as equal, so the title alone makes the step differ.
  ASSERT_THAT(call("updatequotation", {"Q1", R"({"title":"新","total_amount":"12.50"})"}), IsOk());
  cms_.objects["/quotations/Q1"] = R"({"title":"别人改的","total_amount":12.5})";
  cms_.seen.clear();

  auto reply = undoTurn(&env_, {""}, "", "");
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(*reply, "没有可撤回的文件改动。未覆盖：updatequotation Q1：线上已变，未盖");
  // The object is read once for the comparison and no PUT follows.
  EXPECT_THAT(cms_.calls(), ElementsAre("GET /quotations/Q1"));
  auto s = steps();
  ASSERT_EQ(s.size(), 1u);
  // The step stays open in the ledger with the reason beside it, so the refusal is on record and
  // not just in the reply.
  EXPECT_FALSE(s[0].Covered);
  EXPECT_EQ(s[0].Uncovered, "线上已变，未盖");
}

TEST_F(UndoTest, WhatTheUndoSkipsAndRefuses) {
  // Nothing recorded at all.
  auto none = UndoRun(&env_, "", true);
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->Message, kNothingToUndo);
  // An empty argument list is accepted and means the same as a blank item.
  EXPECT_EQ(*undoTurn(&env_, {}, "", ""), kNothingToUndo);

  // A job's run from the chat, and job-tagged steps inside a chat run.
  EXPECT_EQ(UndoRun(&env_, "j-3-1766032800000000000", true)->Message, kNoForegroundUndo);
  EXPECT_EQ(UndoWork(&env_, "j-3-1766032800000000000", "", true)->Message, kNoForegroundUndo);
  // The run belongs to the chat, but this step carries a job's session. It is skipped without a
  // message of its own, so the run looks as if it had nothing to undo.
  record(kRun, "updatequotation", "Q1", R"({"title":"a"})", R"({"title":"b"})", "", "job-3-1");
  auto skipped = UndoRun(&env_, kRun, true);
  ASSERT_THAT(skipped, IsOk());
  EXPECT_EQ(skipped->Message, kNothingToUndo);
  EXPECT_THAT(cms_.seen, IsEmpty());

  // The tool without a session, with an item but no work list, and with no
  // site folder.
  EXPECT_THAT(undoTurn(nullptr, {}, "", ""), HasMessage("没有会话，不能撤销"));
  state_.WorkID = "";
  EXPECT_THAT(undoTurn(&env_, {"t3"}, "", ""), HasMessage("当前没有待办单，只能撤上一轮：item 留空再调 undoturn"));
  // The checks come in order: no environment, then an item without a work list, then a missing
  // folder. With no item given, the second does not apply and the folder error is reached.
  Env bare;
  EXPECT_THAT(undoTurn(&bare, {}, "", ""), HasMessage("撤销改动失败：没有站点目录"));
}

TEST_F(UndoTest, TheToolUndoesOneItemOrTheWholeWorkList) {
  // Works are listed from their month to now: the run is one of now.
  const std::string run = ops::NewRunID();
  // The online objects already hold the written titles, because record() sends nothing and the
  // undo would otherwise report them as changed.
  cms_.put("/quotations", "Q3", R"({"title":"t3 改后"})");
  cms_.put("/quotations", "Q4", R"({"title":"t4 改后"})");
  // Both items share one run, so undoing t3 has to pick steps by item and not by run.
  record(run, "updatequotation", "Q3", R"({"title":"t3 原样"})", R"({"title":"t3 改后"})", "t3");
  record(run, "updatequotation", "Q4", R"({"title":"t4 原样"})", R"({"title":"t4 改后"})", "t4");
  // Remembered page checks describe content that the undo replaces, so they have to be dropped
  // with it.
  env_.BrowseSeen["x"] = "report";
  env_.BrowseMiss["y"] = "failed";

  // The item is trimmed before it is matched, and t4 must keep its changed title.
  auto one = undoTurn(&env_, {" t3 "}, "", "");
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ(*one, "已成功撤销上一轮改动（）。已盖回后台。已盖回：updatequotation Q3");
  EXPECT_EQ(cms_.objects["/quotations/Q3"], R"({"title":"t3 原样"})");
  EXPECT_EQ(cms_.objects["/quotations/Q4"], R"({"title":"t4 改后"})");
  EXPECT_EQ(env_.ModifiedCount, 1);
  EXPECT_THAT(env_.BrowseSeen, IsEmpty());
  EXPECT_THAT(env_.BrowseMiss, IsEmpty());

  // "ALL" in capitals selects the whole work list. Q3 was covered a moment ago, so Q4 is the only
  // one reported.
  auto all = undoTurn(&env_, {"ALL"}, "", "");
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(*all, "已成功撤销上一轮改动（）。已盖回后台。已盖回：updatequotation Q4");
  EXPECT_EQ(cms_.objects["/quotations/Q4"], R"({"title":"t4 原样"})");
}

// The items whose steps were undone are summarised as reverted; steps that
// name no item of the list fall back to the current item, or the last one
// when none is current.
TEST_F(UndoTest, RevertedItemsGetTheirSummaries) {
  auto item = [](const std::string& id, const std::string& status) {
    kernel::work::WorkItem it;
    it.ID = id;
    it.What = "改报价 " + id;
    it.Status = status;
    return it;
  };
  auto summary = [this](const std::string& id) { return siteFile("工件/chat/w-1/" + id + "/总结.md"); };
  // t3 is done and t4 is pending, which makes t4 the current item for the steps below that name
  // none.
  ASSERT_THAT(keepWork(&env_, {item("t3", "done"), item("t4", "pending")}, 0, "w-1"), IsOk());

  const std::string run = ops::NewRunID();
  cms_.put("/quotations", "Q3", R"({"title":"t3 改后"})");
  record(run, "updatequotation", "Q3", R"({"title":"t3 原样"})", R"({"title":"t3 改后"})", "t3");
  ASSERT_THAT(UndoRun(&env_, run, true), IsOk());
  EXPECT_THAT(summary("t3"), ::testing::StartsWith("结论：reverted\n"));
  EXPECT_THAT(summary("t3"), HasSubstr("\n结果：已撤回\n"));
  // Only the item named by the undone step gets a summary, even though t4 is the current one.
  EXPECT_EQ(summary("t4"), "<gone>");

  // A step without an item: the current item (t4) stands for the work.
  const std::string bare = ops::NewRunID();
  cms_.put("/quotations", "Q5", R"({"title":"改后"})");
  record(bare, "updatequotation", "Q5", R"({"title":"原样"})", R"({"title":"改后"})");
  ASSERT_THAT(UndoRun(&env_, bare, true), IsOk());
  EXPECT_THAT(summary("t4"), ::testing::StartsWith("结论：reverted\n"));

  // No item current any more: the last item is summarised.
  ASSERT_THAT(keepWork(&env_, {item("t3", "done"), item("t6", "done")}, 0, "w-1"), IsOk());
  const std::string last = ops::NewRunID();
  cms_.put("/quotations", "Q6", R"({"title":"改后"})");
  // t9 is not on the list, so it is treated like a step without an item; with both items done, the
  // choice falls on the last one, t6.
  record(last, "updatequotation", "Q6", R"({"title":"原样"})", R"({"title":"改后"})", "t9");
  ASSERT_THAT(UndoRun(&env_, last, true), IsOk());
  EXPECT_THAT(summary("t6"), ::testing::StartsWith("结论：reverted\n"));

  // Without a work id nothing is summarised.
  state_.WorkID = "";
  ASSERT_THAT(keepWork(&env_, {item("t7", "pending")}, 0, "w-2"), IsOk());
  // Cleared again after keepWork, which was given w-2, so that the undo runs with no work id.
  state_.WorkID = "";
  const std::string none = ops::NewRunID();
  cms_.put("/quotations", "Q7", R"({"title":"改后"})");
  record(none, "updatequotation", "Q7", R"({"title":"原样"})", R"({"title":"改后"})", "t7");
  ASSERT_THAT(UndoRun(&env_, none, true), IsOk());
  EXPECT_EQ(siteFile("工件/chat/w-2/t7/总结.md"), "<gone>");
}

TEST_F(UndoTest, ARefusedQuestionSkipsOnlyItsStep) {
  // Indexing the map creates an empty listing for the collection, without adding an object to it.
  cms_.lists["/quotations"];
  cms_.put("/quotations", "Q1", R"({"title":"旧"})");
  ASSERT_THAT(call("updatequotation", {"Q1", R"({"title":"新"})"}), IsOk());
  ASSERT_THAT(call("createquotation", {R"({"title":"新单"})"}), IsOk());
  // Consent is withdrawn after the two writes, and the questions asked so far are dropped, so what
  // follows concerns the undo alone.
  consent_ = false;
  asked_.clear();
  auto report = UndoRun(&env_, kRun, true);
  ASSERT_THAT(report, IsOk());
  EXPECT_THAT(report->Uncovered, ElementsAre("createquotation：未确认，未盖"));
  EXPECT_THAT(report->Covered, ElementsAre("updatequotation Q1"));
  // One question was asked, and it was for the create, whose step is the refused one. The update
  // was covered without asking even though consent is off.
  EXPECT_THAT(asked_, ElementsAre("将恢复为修改前的内容"));
  EXPECT_TRUE(cms_.objects.contains("/quotations/NEW1"));
}

TEST_F(UndoTest, IrreversibleStepsAreListedWithTheirReasons) {
  cms_.objects["/users/U1"] = R"({"uuid":"U1","name":"王"})";
  // The reset brings its own reason, since the old password cannot be read back. The bare step
  // below has none and is listed with the general wording. The later step comes first in the
  // reply.
  ASSERT_THAT(call("resetpassword", {"U1", "secret-1"}), IsOk());
  ops::Step bare;
  bare.Kind = "api";
  bare.Fn = "refundorder";
  bare.Resource = "O1";
  bare.Reversible = false;
  ASSERT_THAT(ops::RecordStep(env_.Dir, "chat-1", kRun, "w-1", "", bare, {}), IsOk());

  auto reply = undoTurn(&env_, {}, "", "");
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(*reply,
            "没有可撤回的文件改动。未覆盖：refundorder O1：未覆盖；未覆盖：resetpassword U1：旧密码不能盖回");
}

TEST_F(UndoTest, BrokenArchivesAndGarbageLeaveTheStepForALaterUndo) {
  cms_.put("/quotations", "Q1", R"({"title":"b"})");
  cms_.put("/quotations", "Q2", R"({"title":"d"})");
  cms_.put("/quotations", "Q3", R"({"title":"f"})");
  const ops::Step gone = record(kRun, "updatequotation", "Q1", R"({"title":"a"})", R"({"title":"b"})");
  // Without before.body there is nothing to send back, though the online object still matches what
  // was written.
  std::filesystem::remove(std::filesystem::path(env_.Dir) / gone.ArchiveDir / "before.body");
  // A body over the blob limit, whose blob then disappears.
  const ops::Step big = record(kRun, "updatequotation", "Q2", R"({"title":")" + std::string(300 * 1024, 'x') + "\"}",
                               R"({"title":"d"})");
  ASSERT_FALSE(big.BlobHash.empty());
  std::filesystem::remove_all(std::filesystem::path(env_.Dir) / "ops" / "blob");
  // Blob folders are removed both directly under ops and under each of its subfolders, so the test
  // does not depend on which one holds the body.
  for (const auto& month : std::filesystem::directory_iterator(std::filesystem::path(env_.Dir) / "ops")) {
    if (month.is_directory()) std::filesystem::remove_all(month.path() / "blob");
  }
  record(kRun, "updatequotation", "Q3", R"({"title":"e"})", R"({"title":"f"})");
  // The gateway page arrives as an ordinary reply but is not JSON. It cannot match the written
  // body, so the step counts as changed online and nothing is sent over it.
  cms_.scripted.insert_or_assign("GET /quotations/Q3", std::string("<html>502 Bad Gateway</html>"));

  auto report = UndoRun(&env_, kRun, true);
  ASSERT_THAT(report, IsOk());
  ASSERT_EQ(report->Uncovered.size(), 3u);
  // Reasons are listed newest first: Q3, Q2, Q1.
  EXPECT_EQ(report->Uncovered[0], "updatequotation Q3：线上已变，未盖");
  EXPECT_THAT(report->Uncovered[1], ::testing::StartsWith("updatequotation Q2："));
  EXPECT_THAT(report->Uncovered[2], ::testing::StartsWith("updatequotation Q1："));
  EXPECT_THAT(report->Covered, IsEmpty());
  for (const ops::Step& s : steps()) {
    EXPECT_FALSE(s.Covered) << s.Step;
    if (s.Resource != "Q3") {
      // The report names all three steps, but for the two with a broken archive the ledger keeps
      // no reason. Only Q3, where the online object was compared, has one stored.
      EXPECT_EQ(s.Uncovered, "") << s.Step;
    }
  }
  EXPECT_EQ(cms_.objects["/quotations/Q1"], R"({"title":"b"})");
}

TEST_F(UndoTest, ALocalRestoreThatFailsTouchesNoServer) {
  cms_.put("/quotations", "Q1", R"({"title":"b"})");
  // This step could be covered on its own, since online and written agree. It stays untouched only
  // because the local part fails first.
  record(kRun, "updatequotation", "Q1", R"({"title":"a"})", R"({"title":"b"})");
  ops::Step outside;
  outside.Kind = "local";
  outside.Fn = "modify";
  outside.Action = "modify";
  // The path climbs out of the site folder, which makes the local restore fail.
  outside.Resource = "../elsewhere.txt";
  ASSERT_THAT(ops::RecordStep(env_.Dir, "chat-1", kRun, "w-1", "", outside, {}), IsOk());
  env_.PageSaved = true;
  cms_.seen.clear();
  auto reply = undoTurn(&env_, {}, "", "");
  EXPECT_THAT(reply, HasMessage(::testing::StartsWith("撤销改动失败：")));
  EXPECT_THAT(cms_.seen, IsEmpty());
  // A failed undo leaves the turn's flags as they were, because its writes are still in place.
  EXPECT_TRUE(env_.PageSaved);
}

TEST_F(UndoTest, AFailedPageCheckTakesBackThatPagesSaves) {
  env_.PublishOK = true;
  cms_.objects["/pages/P1/detail"] = R"({"uuid":"P1","title":"关于","path":"/about","content":"<p>旧</p>"})";
  cms_.readAs["/pages/P1"] = "/pages/P1/detail";
  put("网页/关于.html", "<html><body><p>新</p></body></html>");
  ASSERT_THAT(call("savepage", {"P1", "关于", "/about", "", "网页/关于.html"}), IsOk());
  ASSERT_TRUE(env_.PageSaved);
  cms_.seen.clear();

  // Nothing is covered for a time-out, a refusal, a browser that could not
  // start (even one whose text reads like a page failure), or an outside
  // address.
  const std::vector<std::string> page = {"网页/关于.html", "", "view", "", "", ""};
  // Two conditions are told apart here. The first two errors carry kErrPageCheck but read as
  // time-outs; the three after them lack that kind, so their text does not count, even when it
  // opens like a page failure.
  noteBrowseFail(&env_, page, core::Error(kErrPageCheck, "打开页面失败: 导航超时"));
  noteBrowseFail(&env_, page, core::Error(kErrPageCheck, "打开页面失败: context deadline exceeded"));
  noteBrowseFail(&env_, page, core::Error("被拒（browsecheck）：本轮排版核验已达上限（最多 3 次）。可以怎么做：交回上一层"));
  noteBrowseFail(&env_, page, core::Error("没有找到可用的浏览器"));
  noteBrowseFail(&env_, page, core::Error("打开页面失败: 浏览器没有启动"));
  noteBrowseFail(&env_, {"", "https://example.com/"}, core::Error(kErrPageCheck, "打开页面失败: net::ERR_NAME_NOT_RESOLVED"));
  noteBrowseFail(&env_, page, core::okStatus());
  EXPECT_THAT(cms_.seen, IsEmpty());
  EXPECT_TRUE(env_.PageSaved);

  // A check of another page only closes the gate.
  auto other = CoverWritten(&env_, core::Context::background(), "savepage", "网页/联系.html");
  EXPECT_EQ(other.Message, "只关闸门");
  // Nor does a page whose name only ends the saved file's name.
  auto tail = CoverWritten(&env_, core::Context::background(), "savepage", "于.html");
  EXPECT_EQ(tail.Message, "只关闸门");
  EXPECT_TRUE(env_.PageSaved);

  // Wrapping adds a prefix but must keep the error's kind, or the failure would pass for an
  // ordinary one and the page would stay as saved.
  noteBrowseFail(&env_, page, core::wrap(core::Error(kErrPageCheck, "双端受控截图均失败: 页面空白"), "browsecheck: "));
  // The detail is read first, to see that the page still holds what was saved, and then the old
  // content is put back.
  EXPECT_THAT(cms_.calls(), ElementsAre("GET /pages/P1/detail", "PUT /pages/P1"));
  EXPECT_THAT(cms_.objects["/pages/P1/detail"], HasSubstr(R"(\u003cp\u003e旧)"));
  // Both flags fall together: with the save taken back, the page must be saved and confirmed
  // afresh before it is published.
  EXPECT_FALSE(env_.PageSaved);
  EXPECT_FALSE(env_.PublishOK);
  auto s = steps();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(s[0].Covered);
  EXPECT_EQ(s[1].Fn, "cover:savepage");
}

TEST_F(UndoTest, CoverWrittenReportsWithoutAsking) {
  cms_.put("/quotations", "Q1", R"({"title":"旧"})");
  ASSERT_THAT(call("updatequotation", {"Q1", R"({"title":"新"})"}), IsOk());
  ASSERT_THAT(call("deletequotation", {"Q1"}), IsOk());
  consent_ = false;
  asked_.clear();
  // The scripted reply fixes what every read of Q1 returns, whatever the update and the delete
  // left on the fake.
  cms_.scripted.insert_or_assign("GET /quotations/Q1", std::string(R"({"title":"旧"})"));
  auto r = CoverWritten(&env_, core::Context::background(), "", "");
  // Consent is refused in advance, so a cover that went through shows that the question was
  // skipped and not answered.
  EXPECT_THAT(asked_, IsEmpty());
  EXPECT_THAT(r.Covered, ElementsAre("updatequotation Q1"));
  EXPECT_THAT(r.Uncovered, ElementsAre("updatequotation Q1：线上已变，未盖"));
  // Unlike UndoRun, this report names no run and offers no revert.
  EXPECT_FALSE(r.CanRevert);
  EXPECT_EQ(r.RunID, "");
  EXPECT_EQ(r.Message, "已盖回后台。已盖回：updatequotation Q1。未覆盖：updatequotation Q1：线上已变，未盖");
}

// The comparison walks the written value and looks up each part in the present one, so it is not
// symmetric: extra fields online are fine, missing ones are not unless the written value is blank.
TEST(CoverMatch, WrittenValuesAgainstPresentOnes) {
  struct Row {
    const char* name;
    const char* written;
    const char* present;
    bool same;
  };
  // Numbers compare by value even when one side is text: "12.50" equals 12.5, while 12.5000001 is
  // off by 1e-7, more than the 1e-9 allowed. Lists must have equal length, whereas nested objects
  // may hold more online. Blank covers spaces, [] and null, but not {}.
  const Row rows[] = {
      {"equal strings", R"({"a":"x"})", R"({"a":"x"})", true},
      {"changed string", R"({"a":"x"})", R"({"a":"y"})", false},
      {"only online fields are ignored", R"({"a":"x"})", R"({"a":"x","b":1})", true},
      {"masked password is never a change", R"({"password":"******"})", R"({"password":"zz"})", true},
      {"missing online matches a blank write", R"({"a":" ","b":[],"c":null})", R"({})", true},
      {"missing online against a real write", R"({"a":"x"})", R"({})", false},
      {"number text within 1e-9", R"({"p":"12.50"})", R"({"p":12.5})", true},
      {"number beyond 1e-9", R"({"p":"12.5000001"})", R"({"p":12.5})", false},
      {"lists pair by pair", R"({"l":[1,"b"]})", R"({"l":["1","b"]})", true},
      {"lists of another length", R"({"l":[1]})", R"({"l":[1,2]})", false},
      {"nested objects", R"({"o":{"k":true}})", R"({"o":{"k":true,"z":0}})", true},
      {"object against a string", R"({"o":{"k":1}})", R"({"o":"k"})", false},
      {"empty object is not blank", R"({"o":{}})", R"({})", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto w = parseReply(r.written);
    auto p = parseReply(r.present);
    // Both texts must parse before the pointers are taken below.
    ASSERT_TRUE(w && p);
    EXPECT_EQ(subsetMatch(&*w, &*p), r.same);
  }
  // Two absent values match, which lets the recursion pass null for a missing field.
  EXPECT_TRUE(subsetMatch(nullptr, nullptr));
  // Valid JSON is rewritten with sorted keys and no spacing, so two spellings of one object
  // compare equal; other text is just trimmed.
  EXPECT_EQ(canonical(R"( {"b":1, "a":[2]} )"), R"({"a":[2],"b":1})");
  EXPECT_EQ(canonical("  plain text "), "plain text");
}

TEST(CoverReplay, BodiesBecomeThePositionalValuesOfTheRow) {
  ops::Step step;
  step.Resource = "O1";
  // The step's resource fills the {0} slot, giving /orders/O1/remark. The archived body also has
  // "other", which the row does not take, and the replay still succeeds.
  auto remark = replayRequest(R"({"remark":"旧备注","other":1})", *findAPI("setremark"), step);
  ASSERT_THAT(remark, IsOk());
  EXPECT_EQ(remark->Path, "/orders/O1/remark");
  // savenav has no slot, so the resource O1 must not leak into the path, and the body is passed on
  // whole.
  auto nav = replayRequest(R"({"items":[]})", *findAPI("savenav"), step);
  ASSERT_THAT(nav, IsOk());
  EXPECT_EQ(nav->Path, "/site/nav");
  EXPECT_EQ(nav->JSON, R"({"items":[]})");
  step.Resource = "";
  // With no resource the slot cannot be filled. The replay fails instead of building a path with
  // an empty segment.
  EXPECT_FALSE(replayRequest(R"({"title":"x"})", *findAPI("updatequotation"), step).ok());
}

}  // namespace
}  // namespace tevako::kernel::tool::api
