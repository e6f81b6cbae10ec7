/*
 * Checks the work-list tools from the tool call down to what is stored. Most tests send a call
 * through the fixture to Worklist and then compare three places that must agree: the session state
 * (WorkID and PendingWork), the run's marks on env_ (WorkTouched, WorkProof, SemanticHits) and the
 * list file under the site folder. A rewrite is tested by storing a list first with keep, which
 * also points the session at it, since the tools continue only a list that the session names. The
 * rules for capability needs and for carrying state over are also tested directly on plain lists,
 * with no site or session.
 */
#include "kernel/tool/work/worklist.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/catalog/catalog.h"
#include "kernel/work/ledger_helpers.h"
#include "kernel/tool/capability/fake_embedder.h"
#include "worklist_fixture.h"

namespace tevako::kernel::tool::work {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The id ensureWork gives a chat at the fixture's time.
const std::string kNewID = "w-1797552000000000000";

TEST(WorklistSpecs, TheFourToolsOfTheCatalogueInOrder) {
  const auto& specs = WorklistSpecs();
  std::vector<std::string_view> names;
  for (const auto& s : specs) names.push_back(s.Name);
  // Compared as a whole vector, so a tool that is added, renamed or moved in only one of the two
  // tables fails here.
  EXPECT_EQ(names, catalog::NamesOf(catalog::Family::kWork));
  ASSERT_EQ(specs.size(), 4u);
  ASSERT_EQ(specs[0].Params.size(), 1u);
  EXPECT_EQ(specs[0].Params[0].Name, "items");
  EXPECT_FALSE(specs[0].Params[0].Optional);
  ASSERT_EQ(specs[1].Params.size(), 1u);
  EXPECT_EQ(specs[1].Params[0].Name, "progress");
  EXPECT_TRUE(specs[1].Params[0].Optional);
  ASSERT_EQ(specs[2].Params.size(), 1u);
  // These codes are what a failed item keeps as its LastReason; tool_error and need_user appear
  // that way in the lists further down.
  EXPECT_EQ(specs[2].Params[0].Desc, "missing_input|no_capability|need_user|tool_error|out_of_scope|need_capability");
  EXPECT_THAT(specs[3].Params, IsEmpty());
  EXPECT_EQ(specs[3].Desc, "放弃当前会话这张未收口单：未完成项写取消总结，清单目录保留。用户取消这批任务时用");
}

// The unknown name is tried with a session present and the missing session with valid names, so
// each refusal can have only one cause.
TEST_F(WorklistTest, DispatchRefusesOtherNamesAndCallsWithoutASession) {
  EXPECT_THAT(call(std::string(catalog::kReadFile)), HasMessage("没有这项功能：readfile"));
  EXPECT_THAT(Worklist(nullptr, llm::ToolCall{"c", std::string(catalog::kClearWork), {}}),
              HasMessage("没有会话，不能改待办"));
  // An Env without a state is refused like a null Env. The item line is well formed, so the
  // refusal cannot come from parsing.
  env_.State = nullptr;
  EXPECT_THAT(call(std::string(catalog::kSetWorkList), {{"items", "local | 改 网页/a.html"}}),
              HasMessage("没有会话，不能改待办"));
}

TEST_F(WorklistTest, BadItemLinesChangeNothing) {
  // No list is stored under w-old, so ensureWork would replace this id and empty PendingWork.
  // Finding both unchanged at the end shows that a bad line is refused before that step.
  state_.WorkID = "w-old";
  state_.PendingWork = "{\"items\":[]}";
  env_.WorkProof.armed = true;
  // An empty text, and no items argument at all.
  EXPECT_THAT(call(std::string(catalog::kSetWorkList), {{"items", ""}}),
              HasMessage("待办是空的，按「谁 | 做什么」每行一条"));
  EXPECT_THAT(call(std::string(catalog::kSetWorkList)), HasMessage("待办是空的，按「谁 | 做什么」每行一条"));
  // Without a bar there is no executor to read, and the line is refused rather than given a
  // default one.
  EXPECT_THAT(call(std::string(catalog::kSetWorkList), {{"items", "改 网页/a.html 的标题"}}),
              HasMessage(HasSubstr("这一行不是「谁 | 做什么」")));
  // An image item that would call the back office is the engine's counted
  // refusal.
  EXPECT_THAT(call(std::string(catalog::kSetWorkList), {{"items", "paint | 画一张图后调用 listquotations 核对报价"}}),
              HasMessage(HasSubstr("被拒（wrong_who）")));
  EXPECT_EQ(state_.WorkID, "w-old");
  EXPECT_EQ(state_.PendingWork, "{\"items\":[]}");
  EXPECT_FALSE(env_.WorkTouched);
  EXPECT_TRUE(env_.WorkProof.armed);
  // Not even an empty work folder may be left behind by a refused call.
  EXPECT_FALSE(siteHas("工件"));
}

TEST_F(WorklistTest, SetWorklistWritesANewWorkAndTellsThePlanner) {
  // The armed proof and the semantic hits belong to the list before this one. A successful write
  // must drop both, or they would be applied to items they were not gathered for.
  env_.WorkProof.armed = true;
  env_.SemanticHits["page-edit"] = {"改标题"};
  auto r = call(std::string(catalog::kSetWorkList),
                {{"items", "local | 改 网页/a.html 的标题 | done:文件存在：网页/a.html\nlocal | 改 网页/b.html 的标题"}});
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(*r, StartsWith("已写入 工件/chat/" + kNewID + "/清单.md，共 2 条。程序会在限额内接着派。\n待办进度：完成 0 / 失败 0 / 剩余 2 / 共 2\n"));
  // The adjustment line appears only when the program changed something; both items here are taken
  // as written.
  EXPECT_THAT(*r, Not(HasSubstr("程序调整：")));
  EXPECT_THAT(*r, HasSubstr("\"id\":\"t1\""));
  EXPECT_EQ(state_.WorkID, kNewID);
  engine::WorkList l = stored(kNewID);
  // The first write of a new work gives revision 1, and each later write adds one.
  EXPECT_EQ(l.Version, 1);
  ASSERT_EQ(l.Items.size(), 2u);
  EXPECT_EQ(l.Items[0].DoneWhen, "文件存在：网页/a.html");
  // PendingWork holds the same list in encoded form, so decoding it must give the id and items of
  // the file.
  engine::WorkList mirror = engine::DecodeWorkList(state_.PendingWork);
  EXPECT_EQ(mirror.WorkID, kNewID);
  EXPECT_EQ(mirror.Items.size(), 2u);
  EXPECT_TRUE(env_.WorkTouched);
  EXPECT_FALSE(env_.WorkProof.armed);
  EXPECT_THAT(env_.SemanticHits, IsEmpty());
}

TEST_F(WorklistTest, NotesComeInTheOrderOfTheSteps) {
  // t2 names no capability: semantic search picks the one the embedder
  // ranks first among the back office's.
  capability::FakeEmbedder emb("worklist-notes");
  // A weight on quoteitem alone makes it the best match for t2, whose text says nothing specific.
  emb.weights = {{"quoteitem", 0.8}};
  // Env holds only a pointer, so emb has to outlive the call below.
  env_.Memory.Embed = &emb;
  auto r = call(std::string(catalog::kSetWorkList),
                {{"items",
                  // An image item that must write a page goes to exec and
                  // keeps paint among its needs, which the split then takes
                  // out as a role item ahead of it.
                  "paint | 画一张横幅图并写入 网页/a.html\n"
                  "api | 整理一下\n"
                  "exec | 整理一下 | needs:page-read,page-edit,quoteitem,nav,site,order"}});
  ASSERT_THAT(r, IsOk());
  // Rerouting comes first, then the semantic match, then the limit on needs, and the split last.
  // The split has to follow the rerouting, because only an exec item that still needs paint gives
  // it something to take out.
  EXPECT_THAT(*r, HasSubstr("\n程序调整：t1 原派 paint，还要写站点文件，已改为 exec；"
                            "t2 按语义补能力 quoteitem（报价项）；"
                            "t3 需要 5 组能力，超过 4 组，未启用 order；需要它们请在 needs 里写在前面，或拆项；"
                            "t1 的 needs 含 paint，执行者做不了，已在它前面拆出 paint 项\n"));
  // Three lines came in and the split added one: paint, exec (t1), api (t2), exec (t3).
  EXPECT_THAT(*r, HasSubstr("共 4 条"));
  engine::WorkList l = stored(kNewID);
  ASSERT_EQ(l.Items.size(), 4u);
  EXPECT_EQ(l.Items[0].Who, "paint");
  EXPECT_EQ(l.Items[1].Who, "exec");
  EXPECT_THAT(l.Items[2].Needs, ElementsAre("quoteitem"));
  // Six needs were written. page-read is free beside page-edit, which leaves five that count
  // against four slots, so order, written last, is cut.
  EXPECT_THAT(l.Items[3].Needs, ElementsAre("page-read", "page-edit", "quoteitem", "nav", "site"));
}

TEST(FillItemNeeds, FourDirectSlotsWithPageReadFreeBesidePageEdit) {
  capability::Init();
  engine::WorkList l;
  // Five direct capabilities, page-read and page-edit among them: four count.
  engine::WorkItem five = Item("t1").who("exec").what("整理一下");
  // page-read takes no slot here, so page-edit, quoteitem, nav and site fill exactly four and no
  // note is due.
  five.Needs = {"page-read", "page-edit", "quoteitem", "nav", "site"};
  // Six: five count, the one outside the binding is named.
  engine::WorkItem six = five;
  six.ID = "t2";
  // Now five count. The surplus is cut from the end, so the order in which needs are written
  // decides which survive.
  six.Needs.push_back("order");
  // Another executor's item is left alone.
  engine::WorkItem api = Item("t3").who("api").what("整理一下");
  // Six needs would be over the limit for an exec item; they show that the limit is not applied to
  // api.
  api.Needs = {"quoteitem", "nav", "site", "order", "user", "role"};
  // A swap named exactly stays beside the binding; an alias does not.
  engine::WorkItem swap = Item("t4").who("exec").what("改 网页/a.html 的标题");
  // The task text edits a page, which binds page-read and page-edit. The result below has these
  // two first and then paint, the need that was named exactly.
  swap.Needs = {"paint", "配图"};
  l.Items = {five, six, api, swap};

  // fillItemNeeds changes the list in place and returns only the notes, so the items are checked
  // separately below.
  EXPECT_THAT(fillItemNeeds(l),
              ElementsAre("t2 需要 5 组能力，超过 4 组，未启用 order；需要它们请在 needs 里写在前面，或拆项"));
  EXPECT_THAT(l.Items[0].Needs, ElementsAre("page-read", "page-edit", "quoteitem", "nav", "site"));
  EXPECT_THAT(l.Items[1].Needs, ElementsAre("page-read", "page-edit", "quoteitem", "nav", "site"));
  EXPECT_EQ(l.Items[2].Needs, api.Needs);
  EXPECT_THAT(l.Items[3].Needs, ElementsAre("page-read", "page-edit", "paint"));
}

TEST(CarryMatchedWorkState, KeepsWhatStillHoldsAndRedoesWhatChanged) {
  engine::WorkList old;
  // Old and new items are paired by id. t1 keeps its task, t2 gets a new task, t3 a new executor,
  // and t4 is cancelled in the new list while still open in the old one.
  old.Items = {Item("t1").what("改 网页/a.html").status("done").progress("改好了").changed({"网页/a.html"}).loaded({"browse"}),
               Item("t2").what("改 网页/b.html").status("done").progress("b 好了").failTimes(2).lastReason("tool_error")
                   .changed({"网页/b.html"}).refs({"u-1"}),
               Item("t3").what("改 网页/c.html").status("fail").progress("c 不行").failTimes(3).lastReason("tool_error"),
               Item("t4").what("改 网页/d.html").status("pending").failTimes(1).lastReason("need_user")};
  engine::WorkList next;
  // The blanks around t1's task are deliberate: they must not make it a different task.
  next.Items = {Item("t1").what(" 改 网页/a.html ").status("pending"),
                Item("t2").what("改 网页/b.html 和标题").status("pending"),
                Item("t3").who("exec").what("改 网页/c.html").status("pending"),
                Item("t4").what("改 网页/d.html").status("cancelled"),
                Item("t9").what("新的").status("pending")};
  // The result has the items of next in their order; old only lends state to them.
  engine::WorkList out = carryMatchedWorkState(old, next);
  ASSERT_EQ(out.Items.size(), 5u);
  // Same executor and task: stays done with its progress.
  EXPECT_EQ(out.Items[0].Status, "done");
  EXPECT_EQ(out.Items[0].Progress, "改好了");
  EXPECT_THAT(out.Items[0].Loaded, ElementsAre("browse"));
  // A new task: pending again, failures and progress forgotten, yield kept.
  EXPECT_EQ(out.Items[1].Status, "pending");
  EXPECT_EQ(out.Items[1].FailTimes, 0);
  EXPECT_EQ(out.Items[1].LastReason, "");
  EXPECT_EQ(out.Items[1].Progress, "");
  EXPECT_THAT(out.Items[1].Changed, ElementsAre("网页/b.html"));
  EXPECT_THAT(out.Items[1].Refs, ElementsAre("u-1"));
  // A new executor alone: pending, but the progress stays.
  EXPECT_EQ(out.Items[2].Status, "pending");
  EXPECT_EQ(out.Items[2].FailTimes, 0);
  EXPECT_EQ(out.Items[2].Progress, "c 不行");
  // An open old item never overwrites the new status; its failures stay.
  EXPECT_EQ(out.Items[3].Status, "cancelled");
  EXPECT_EQ(out.Items[3].FailTimes, 1);
  EXPECT_EQ(out.Items[3].LastReason, "need_user");
  // t9 has no partner in the old list and passes through untouched.
  EXPECT_EQ(out.Items[4], next.Items[4]);
}

// Tasks are compared after trimming, and a blank one on either side means nothing to compare.
// Counting it as changed would make carryMatchedWorkState throw away the progress of an item whose
// text is merely missing.
TEST(WorkWhatChanged, BlankTasksNeverCountAsChanged) {
  EXPECT_TRUE(workWhatChanged(Item("t1").what("a"), Item("t1").what("b")));
  EXPECT_FALSE(workWhatChanged(Item("t1").what(" a "), Item("t1").what("a")));
  EXPECT_FALSE(workWhatChanged(Item("t1").what(""), Item("t1").what("b")));
  EXPECT_FALSE(workWhatChanged(Item("t1").what("a"), Item("t1").what("  ")));
}

TEST_F(WorklistTest, RewritingAnOpenListContinuesIt) {
  // keep writes revision 1, and the two writes below make it 2 and 3.
  keep("w-1", {Item("t1").what("改 网页/a.html 的标题").status("done").progress("标题改好").changed({"网页/a.html"}),
               Item("t2").what("改 网页/b.html 的标题").status("done").progress("b 改好").changed({"网页/b.html"}),
               Item("t3").what("改 网页/c.html 的标题")});
  // The stored file has moved on to revision 3.
  ASSERT_THAT(keepWork(&env_, stored("w-1").Items, 0, ""), IsOk());
  ASSERT_THAT(keepWork(&env_, stored("w-1").Items, 0, ""), IsOk());
  ASSERT_EQ(stored("w-1").Version, 3);

  // Items get their ids by position, so the second line becomes t2 again and meets the old t2 with
  // a longer task text.
  auto r = call(std::string(catalog::kSetWorkList),
                {{"items", "local | 改 网页/a.html 的标题\nlocal | 改 网页/b.html 的标题和描述\nlocal | 改 网页/c.html 的标题"}});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(state_.WorkID, "w-1");
  engine::WorkList l = stored("w-1");
  // The rewrite continues from the stored revision 3 and does not start again at 1.
  EXPECT_EQ(l.Version, 4);
  ASSERT_EQ(l.Items.size(), 3u);
  EXPECT_EQ(l.Items[0].Status, "done");
  EXPECT_EQ(l.Items[0].Progress, "标题改好");
  EXPECT_EQ(l.Items[1].ID, "t2");
  EXPECT_EQ(l.Items[1].Status, "pending");
  // The old result text leaves Progress because the task changed, but it is not lost: it comes
  // back below as a constraint on the same item.
  EXPECT_EQ(l.Items[1].Progress, "");
  EXPECT_THAT(l.Items[1].Changed, ElementsAre("网页/b.html"));
  // The latest yield travels into the current item.
  EXPECT_THAT(l.Items[1].Constraints, ::testing::Contains("上一步 t2：b 改好"));
}

// A new list that was split carries version 1 while the file is at 4. Handing that 1 to keepWork
// as the version would be refused as stale, like 3 against 5 in the keepWork tests.
TEST_F(WorklistTest, ARewriteWithASplitIsNotRefusedAsStale) {
  keep("w-1", {Item("t1").what("改 网页/a.html 的标题")});
  for (int i = 0; i < 3; ++i) ASSERT_THAT(keepWork(&env_, stored("w-1").Items, 0, ""), IsOk());
  ASSERT_EQ(stored("w-1").Version, 4);
  // The split raises the new list's own version to 1.
  ASSERT_THAT(call(std::string(catalog::kSetWorkList), {{"items", "paint | 画一张横幅图并写入 网页/a.html"}}), IsOk());
  EXPECT_EQ(state_.WorkID, "w-1");
  // One more than the stored 4, under the same work id.
  EXPECT_EQ(stored("w-1").Version, 5);
  EXPECT_EQ(stored("w-1").Items.size(), 2u);
}

TEST_F(WorklistTest, AFinishedListIsNeverContinued) {
  keep("w-1", {Item("t1").what("改 网页/a.html 的标题").status("done")});
  // The text and executor equal those of the finished item, yet its done state must not carry
  // over: asking again for finished work means doing it again.
  ASSERT_THAT(call(std::string(catalog::kSetWorkList), {{"items", "local | 改 网页/a.html 的标题"}}), IsOk());
  EXPECT_EQ(state_.WorkID, kNewID);
  EXPECT_EQ(stored(kNewID).Items[0].Status, "pending");
  // The old folder stays as it was.
  EXPECT_EQ(stored("w-1").Items[0].Status, "done");
}

TEST_F(WorklistTest, EnsureWorkKeepsAnIdWorthKeeping) {
  struct Case {
    std::string name;
    // Goes into DetachSession, which marks the run as a time job and decides the first letter of a
    // new id.
    bool job;
    std::string workID;
    std::vector<engine::WorkItem> items;  // none: no file
    bool kept;                            // else a new id of the run's kind
  };
  // A chat keeps its id only if the stored list has an open item or a failed one awaiting another
  // route. A time job keeps the id it was given even when its list is finished.
  const std::vector<Case> cases = {
      {"no id", false, "", {}, false},
      {"open item", false, "w-1", {Item("t1").what("改 网页/a.html")}, true},
      {"finished", false, "w-1", {Item("t1").what("改 网页/a.html").status("done")}, false},
      {"no file", false, "w-2", {}, false},
      // A failed item that waits for rerouting keeps the work.
      {"waits on a route", false, "w-1",
       {Item("t1").what("改 网页/a.html").status("fail").lastReason("tool_error").failTimes(2)}, true},
      {"time job", true, "j-3-5", {Item("t1").what("改 网页/a.html").status("done")}, true},
      {"time job without id", true, "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.DetachSession = c.job;
    if (!c.items.empty()) keep(c.workID, c.items);
    // Set for every case, because keep runs only for those with items and the id of the case
    // before would otherwise remain.
    state_.WorkID = c.workID;
    // A marker that no encoder would write: it survives if ensureWork keeps the work and is
    // emptied if a new id is made.
    state_.PendingWork = "x";
    ensureWork(&env_);
    if (c.kept) {
      EXPECT_EQ(state_.WorkID, c.workID);
      EXPECT_EQ(state_.PendingWork, "x");
    } else {
      // The run's kind and the clock's time (made unique per call).
      EXPECT_THAT(state_.WorkID, StartsWith(c.job ? "j-0-17975520000000000" : "w-17975520000000000"));
      // The prefix above stops two digits short of the clock's nineteen, which leaves room for the
      // difference between calls.
      EXPECT_NE(state_.WorkID, c.workID);
      EXPECT_EQ(state_.PendingWork, "");
    }
  }
}

TEST_F(WorklistTest, ClearworkAbandonsTheListAndKeepsItsFolder) {
  keep("w-1", {Item("t1").what("改 网页/a.html").status("done"), Item("t2").what("改 网页/b.html")});
  env_.TurnID = "run-9";
  env_.WorkProof.armed = true;
  env_.SemanticHits["nav"] = {"导航"};
  auto r = call(std::string(catalog::kClearWork));
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已清空当前会话清单，目录还在。");
  EXPECT_EQ(state_.WorkID, "");
  EXPECT_EQ(state_.PendingWork, "");
  EXPECT_TRUE(env_.WorkTouched);
  EXPECT_FALSE(env_.WorkProof.armed);
  EXPECT_THAT(env_.SemanticHits, IsEmpty());
  // Only the session lets go of the list; the file still has both items.
  EXPECT_EQ(stored("w-1").Items.size(), 2u);
  // Only the unfinished t2 gets a cancel summary. One for t1 would contradict its done status.
  EXPECT_THAT(site("工件/chat/w-1/t2/总结.md"), StartsWith("结论：cancel\n"));
  EXPECT_FALSE(siteHas("工件/chat/w-1/t1/总结.md"));
  EXPECT_THAT(site("工件/chat/w-1/总结.md"), StartsWith("结论：cancel\n"));
  EXPECT_THAT(site("工件/chat/w-1/断点.md"), HasSubstr("停因：用户放弃"));
  // chat-7 is the session id set by the fixture, and the row is now closed.
  EXPECT_THAT(kernel::testing::ledgerRow(tmp_.path() / "site", "w-1"), ElementsAre("chat-7", "closed", ""));

  // Without a list the answer is the same.
  env_.WorkTouched = false;
  // The session has no work id any more, so this call has nothing to abandon. It still succeeds
  // and marks the work as touched.
  auto again = call(std::string(catalog::kClearWork));
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, "已清空当前会话清单，目录还在。");
  EXPECT_TRUE(env_.WorkTouched);
}

}  // namespace
}  // namespace tevako::kernel::tool::work
