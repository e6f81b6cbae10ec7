/*
 * Checks what happens to a work list after an item fails. ApplyFailRoute finds the item, looks at
 * the circuit and the reason, and either leaves it open for another try, changes its role or
 * constraints, puts a helper item ahead of it, or marks it failed. The reason stored on the item
 * is what makes a second failure a repeat, so tests feed one result list into the next call.
 * SplitRoleNeeds makes similar helper items before anything has failed. Capability names are
 * sorted by role only while CatalogueHooks exists, so its place in a test matters.
 */
#include "kernel/routing/fail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../work/catalogue_hooks.h"
#include "kernel/work/workfile.h"
#include "../work/work_helpers.h"

namespace tevako::kernel::routing {

using namespace work;
using namespace dialogue;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CatalogueHooks;
using testing::ids;
using testing::item;
using testing::listOf;

// The result's status is "failed", while an item that is given up gets "fail"; the two must not be
// mixed up.
FailResult failed(std::string reason, std::string circuit = "") {
  FailResult f;
  f.Status = "failed";
  f.Reason = std::move(reason);
  f.Circuit = std::move(circuit);
  return f;
}

TEST(EscalateTarget, Table) {
  struct Row {
    std::string reason;
    std::string once, repeated;
  };
  // Only tool_error and missing_input change their target on a repeat, from 修改计划 to 换路. An
  // unlisted or empty reason goes to 修改计划 both times.
  const std::vector<Row> rows = {
      {"need_user", "接待", "接待"},          {"tool_error", "修改计划", "换路"},
      {"out_of_scope", "换路", "换路"},        {"missing_input", "修改计划", "换路"},
      {"no_capability", "修改计划", "修改计划"}, {"context_overflow", "修改计划", "修改计划"},
      {"", "修改计划", "修改计划"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reason);
    EXPECT_EQ(EscalateTarget(r.reason, false), r.once);
    EXPECT_EQ(EscalateTarget(r.reason, true), r.repeated);
  }
}

TEST(ApplyFailRoute, ReasonsOnAFreshItem) {
  struct Row {
    std::string reason;
    std::string status, lastReason;
    int64_t version;
  };
  // On a first failure only out_of_scope closes the item; the others leave the status open and
  // store the reason, even one that is not known. The version stays 3 because none of these
  // rewrites the plan.
  const std::vector<Row> rows = {
      {"need_user", "", "need_user", 3},
      {"tool_error", "", "tool_error", 3},
      {"out_of_scope", "fail", "out_of_scope", 3},
      {"", "", "", 3},
      {"bogus", "", "bogus", 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reason);
    const WorkList out = ApplyFailRoute(listOf({item("t1"), item("t2")}, 3), "t2", failed(r.reason));
    EXPECT_EQ(out.Items[1].Status, r.status);
    EXPECT_EQ(out.Items[1].LastReason, r.lastReason);
    EXPECT_EQ(out.Version, r.version);
    EXPECT_EQ(out.Items[0], item("t1"));
  }
  // The same reason twice fails the item; the second read compares with
  // the reason the first one stored.
  WorkList l = ApplyFailRoute(listOf({item("t1")}), "t1", failed("tool_error"));
  EXPECT_EQ(ApplyFailRoute(l, "t1", failed("tool_error")).Items[0].Status, "fail");
  // The stored reason is tool_error, so a different one is no repeat, but it still replaces the
  // stored value.
  EXPECT_EQ(ApplyFailRoute(l, "t1", failed("out_of_scope")).Items[0].LastReason, "out_of_scope");
}

TEST(ApplyFailRoute, WhichItem) {
  const WorkList l = listOf({item("t1", "done"), item("t2"), item("t3")}, 1);
  FailResult completed;
  EXPECT_EQ(ApplyFailRoute(l, "t2", completed), l);  // not failed, no reason
  FailResult reasonOnly;
  reasonOnly.Reason = "out_of_scope";
  // A reason alone is enough to count as a failure, even with the status left unset.
  EXPECT_EQ(ApplyFailRoute(l, "t3", reasonOnly).Items[2].Status, "fail");
  // An unknown id falls back to the current item.
  EXPECT_EQ(ApplyFailRoute(l, "t9", failed("out_of_scope")).Items[1].Status, "fail");
  // With all items done there is no current item to fall back to, and the list stays as it was.
  EXPECT_EQ(ApplyFailRoute(listOf({item("t1", "done")}), "t9", failed("out_of_scope")), listOf({item("t1", "done")}));
}

TEST(ApplyFailRoute, ContextOverflowFailsOnTheThird) {
  WorkList l = listOf({item("t1")}, 1);
  // An overflow is counted in Overflows instead of LastReason, so the second one is not taken for
  // a repeat. The third gives up, and the three calls together move the version from 1 to 4.
  l = ApplyFailRoute(l, "t1", failed("context_overflow"));
  EXPECT_EQ(l.Items[0].Overflows, 1);
  EXPECT_EQ(l.Items[0].Status, "");
  EXPECT_EQ(l.Items[0].LastReason, "");
  EXPECT_EQ(l.Version, 2);
  l = ApplyFailRoute(l, "t1", failed("context_overflow"));
  EXPECT_EQ(l.Items[0].Overflows, 2);
  EXPECT_EQ(l.Items[0].Status, "");
  l = ApplyFailRoute(l, "t1", failed("context_overflow"));
  EXPECT_EQ(l.Items[0].Status, "fail");
  EXPECT_EQ(l.Items[0].LastReason, "context_overflow");
  EXPECT_EQ(l.Version, 4);
}

TEST(ApplyFailRoute, MissingInput) {
  WorkItem t2 = item("t2", "", {"t1"});
  t2.What = "删除 旧报价项";
  t2.Goal = "清理报价";
  t2.Targets = {"报价库"};
  t2.Constraints = {"只删旧的"};
  // Has neither a dot nor a slash, so it does not pass for an artifact path; otherwise the item
  // would be told to read it and no fetch item would appear.
  t2.Refs = {"uuid-without-dot"};
  const WorkList l = listOf({item("t1", "done"), t2, item("t3")}, 5);
  const WorkList out = ApplyFailRoute(l, "t2", failed("missing_input"));
  // The new id follows the highest number in use, t3, but the item is placed right before t2,
  // which has to wait for it.
  EXPECT_THAT(ids(out), ElementsAre("t1", "t4", "t2", "t3"));
  const WorkItem& fetch = out.Items[1];
  EXPECT_EQ(fetch.Who, "api");
  EXPECT_EQ(fetch.Status, "pending");
  EXPECT_EQ(fetch.What, "为「删除 旧报价项」列出并筛选目标 uuid，写入工件文件，供下一项 inputs 引用");
  EXPECT_EQ(fetch.Goal, "取数：清理报价");
  EXPECT_EQ(fetch.DoneWhen, "工件里有筛选后的完整 uuid 清单");
  EXPECT_EQ(fetch.Targets, t2.Targets);
  EXPECT_EQ(fetch.Constraints, t2.Constraints);
  // The fetch item takes over targets and constraints but not the dependency on t1; t2 keeps that
  // one and gains t4.
  EXPECT_THAT(fetch.DependsOn, IsEmpty());
  EXPECT_THAT(out.Items[2].DependsOn, ElementsAre("t1", "t4"));
  EXPECT_EQ(out.Items[2].Status, "");
  EXPECT_EQ(out.Version, 6);

  // Pointing to an artifact: told to read it, no fetch item.
  WorkItem withFile = t2;
  withFile.Refs = {"工件/chat/w-1/ids.json"};
  const WorkList read = ApplyFailRoute(listOf({withFile}, 5), "t2", failed("missing_input"));
  // Stops the test before Items[0] is used if the list has an unexpected size.
  ASSERT_EQ(read.Items.size(), 1u);
  EXPECT_EQ(read.Items[0].Status, "pending");
  EXPECT_THAT(read.Items[0].Constraints,
              ElementsAre("只删旧的", "工件已有：所需数据已在 inputs 或 refs 的工件里、直接读工件续做、不要再取数"));
  EXPECT_EQ(read.Version, 6);

  // Repeated: failed, no new item, version kept.
  const WorkList again = ApplyFailRoute(out, "t2", failed("missing_input"));
  EXPECT_EQ(again.Items.size(), 4u);
  EXPECT_EQ(again.Items[2].Status, "fail");
  EXPECT_EQ(again.Version, 6);
}

TEST(ApplyFailRoute, NoCapability) {
  WorkItem api = item("t1");
  api.Who = "api";
  api.Needs = {"quote"};
  // quote is both needed and loaded. The merge keeps the order of Needs and adds only what is new,
  // giving quote, upload.
  api.Loaded = {"upload", "quote"};
  WorkList l = ApplyFailRoute(listOf({api}, 2), "t1", failed("no_capability"));
  EXPECT_EQ(l.Items[0].Who, "exec");
  EXPECT_THAT(l.Items[0].Needs, ElementsAre("quote", "upload"));
  EXPECT_EQ(l.Items[0].Status, "");
  EXPECT_EQ(l.Version, 2);
  // Puts the item back into its old role to show that the repeated reason decides, not the role it
  // now has.
  l.Items[0].Who = "api";
  EXPECT_EQ(ApplyFailRoute(l, "t1", failed("no_capability")).Items[0].Status, "fail");

  // A role item that must write a site file goes to exec with page-edit.
  WorkItem paint = item("t1", "fail", {}, "网页/a.html");
  paint.Who = "paint";
  // The site file among the targets is what moves the item to exec; the poster item further down
  // has none and stays with paint.
  paint.Targets = {"网页/a.html"};
  const WorkList p = ApplyFailRoute(listOf({paint}, 1), "t1", failed("no_capability"));
  EXPECT_EQ(p.Items[0].Who, "exec");
  EXPECT_THAT(p.Items[0].Needs, ElementsAre("page-edit"));
  EXPECT_EQ(p.Items[0].Status, "pending");
  EXPECT_EQ(p.Version, 2);

  // An outside-tool item keeps its own part as a role item ahead of it.
  WorkItem ext = paint;
  ext.Who = "exttool";
  ext.What = "把识别结果写进 网页/a.html";
  const WorkList e = ApplyFailRoute(listOf({ext}, 1), "t1", failed("no_capability"));
  // The new t2 keeps the outside-tool work, and t1 depends on it so that it can use the artifact.
  EXPECT_THAT(ids(e), ElementsAre("t2", "t1"));
  EXPECT_EQ(e.Items[0].Who, "exttool");
  EXPECT_EQ(e.Items[0].What, "为 t1（把识别结果写进 网页/a.html）完成其中的外部工具操作部分，产物写入工件，供 t1 引用");
  EXPECT_THAT(e.Items[1].DependsOn, ElementsAre("t2"));
  EXPECT_EQ(e.Items[1].Status, "pending");
  // When such a role item already precedes it, the item fails instead.
  WorkList twice = e;
  twice.Items[1].Who = "exttool";
  const WorkList f = ApplyFailRoute(twice, "t1", failed("no_capability"));
  EXPECT_EQ(f.Items.size(), 2u);
  EXPECT_EQ(f.Items[1].Status, "fail");
  EXPECT_EQ(f.Items[1].LastReason, "no_capability");

  // A paint item with nothing to write stays; a repeat fails it.
  WorkItem plain = item("t1");
  plain.Who = "paint";
  plain.What = "画一张海报";
  WorkList q = ApplyFailRoute(listOf({plain}), "t1", failed("no_capability"));
  EXPECT_EQ(q.Items[0].Who, "paint");
  EXPECT_EQ(q.Items[0].Status, "");
  EXPECT_EQ(ApplyFailRoute(q, "t1", failed("no_capability")).Items[0].Status, "fail");
}

TEST(ApplyFailRoute, NeedCapability) {
  FailResult need = failed("need_capability");
  // Covers the name handling: " Paint " is trimmed and lowercased, and the empty entry is skipped.
  need.Needs = {" Paint ", "ocr", "page-edit", "unknown-one", ""};
  WorkItem api = item("t1");
  api.Who = "api";
  api.Needs = {"quote"};
  api.Loaded = {"upload"};
  {
    // Hooks unset: every name is the executor's own.
    const WorkList out = ApplyFailRoute(listOf({api}, 1), "t1", need);
    EXPECT_EQ(out.Items.size(), 1u);
    EXPECT_EQ(out.Items[0].Who, "exec");
    // The order is the old needs, then what was loaded, then what was asked for. Loaded is emptied
    // because its content has moved into Needs.
    EXPECT_THAT(out.Items[0].Needs, ElementsAre("quote", "upload", "paint", "ocr", "page-edit", "unknown-one"));
    EXPECT_THAT(out.Items[0].Loaded, IsEmpty());
    EXPECT_EQ(out.Version, 2);
  }
  // From here to the end of the test names are looked up in the catalogue, so the block above has
  // to come first.
  CatalogueHooks hooks;
  const WorkList out = ApplyFailRoute(listOf({item("t0", "done"), api}, 1), "t1", need);
  // paint and ocr belong to other roles, so each gets an item of its own ahead of t1; ocr appears
  // under the role exttool.
  EXPECT_THAT(ids(out), ElementsAre("t0", "t2", "t3", "t1"));
  EXPECT_EQ(out.Items[1].Who, "paint");
  EXPECT_EQ(out.Items[1].Goal, "配图：做 t1");
  EXPECT_EQ(out.Items[2].Who, "exttool");
  const WorkItem& t1 = out.Items[3];
  EXPECT_EQ(t1.Who, "exec");  // page-edit is a local capability: it moved
  // Only page-edit is added from the request: the two role names have become items, and
  // unknown-one is in no catalogue and is dropped.
  EXPECT_THAT(t1.Needs, ElementsAre("quote", "upload", "page-edit"));
  EXPECT_THAT(t1.DependsOn, ElementsAre("t2", "t3"));
  EXPECT_THAT(t1.Loaded, IsEmpty());
  EXPECT_EQ(t1.LastReason, "");
  // Raised once for the whole change, although two items were inserted.
  EXPECT_EQ(out.Version, 2);

  // An item of a special role takes the last role asked for.
  WorkItem cron = item("t1");
  cron.Who = "schedule";
  FailResult roles = failed("need_capability");
  // paint is asked for first, then ocr, whose role is exttool. The item changes role itself, so no
  // helper item is created.
  roles.Needs = {"paint", "ocr"};
  const WorkList r = ApplyFailRoute(listOf({cron}), "t1", roles);
  EXPECT_EQ(r.Items.size(), 1u);
  EXPECT_EQ(r.Items[0].Who, "exttool");
}

// The work file keeps 200 items: a full list gets no fetch or role item,
// which would push its last item out on the next reading. The failure goes
// on to the second stage instead.
TEST(ApplyFailRoute, FullListGrowsNoFurther) {
  std::vector<WorkItem> items;
  for (int i = 1; i <= 200; ++i) items.push_back(item("t" + std::to_string(i)));
  const WorkList full = listOf(items, 1);

  WorkList out = ApplyFailRoute(full, "t5", failed("missing_input"));
  EXPECT_EQ(out.Items.size(), 200u);
  EXPECT_EQ(out.Items[4].Status, "fail");
  EXPECT_EQ(out.Items[4].LastReason, "missing_input");
  // Writes and reads the list once to show that at 200 items nothing is lost on the way.
  EXPECT_EQ(ParseWorkMarkdown(FormatWorkMarkdown(out)).Items.size(), 200u);

  CatalogueHooks hooks;
  FailResult need = failed("need_capability");
  need.Needs = {"paint"};
  out = ApplyFailRoute(full, "t5", need);
  EXPECT_EQ(out.Items.size(), 200u);
  EXPECT_EQ(out.Items[4].Status, "fail");
  // The stored reason is the one of the second stage, not the need_capability that came in.
  EXPECT_EQ(out.Items[4].LastReason, "no_capability");

  // One place left is still used.
  items.pop_back();
  // 199 items plus the fetch item make exactly 200, so the limit is inclusive.
  EXPECT_EQ(ApplyFailRoute(listOf(items, 1), "t5", failed("missing_input")).Items.size(), 200u);
}

TEST(ApplyFailRoute, Circuits) {
  WorkItem t1 = item("t1", "fail");
  t1.Inputs = {"工件/chat/w-1/list.json"};
  FailResult fetch = failed("tool_error", "fetch_done");
  // uuid-1 is no path and the artifact is listed twice, so a single reference must remain.
  fetch.DoneTargets = {"uuid-1", "工件/chat/w-1/a.json", "工件/chat/w-1/a.json"};
  // A failed item is reopened because its data already exists. The reason is not stored, so this
  // round does not count as a first tool_error.
  WorkList l = ApplyFailRoute(listOf({t1}, 1), "t1", fetch);
  EXPECT_EQ(l.Items[0].Status, "pending");
  EXPECT_THAT(l.Items[0].Refs, ElementsAre("工件/chat/w-1/a.json"));
  EXPECT_EQ(l.Items[0].Progress, "取数已完成，用已有工件往下写");
  EXPECT_THAT(l.Items[0].Constraints,
              ElementsAre("取数已完成：产出在 工件/chat/w-1/a.json、直接读这些工件做变换或落盘、不要再调同一读接口、不要再取数"));
  EXPECT_EQ(l.Items[0].LastReason, "");
  EXPECT_EQ(l.Version, 2);
  // A second one is routed by its reason.
  l = ApplyFailRoute(l, "t1", fetch);
  // The 取数已完成 constraint from the first round is still there, so the circuit does not fire again
  // and tool_error is recorded as a first failure.
  EXPECT_EQ(l.Items[0].LastReason, "tool_error");
  EXPECT_EQ(l.Version, 2);

  // Nothing to read: routed by its reason.
  FailResult empty = failed("out_of_scope", "fetch_done");
  // Neither the item nor the result names an artifact, so reopening would leave nothing to work
  // from.
  EXPECT_EQ(ApplyFailRoute(listOf({item("t1")}), "t1", empty).Items[0].Status, "fail");

  WorkList c = ApplyFailRoute(listOf({item("t1", "fail")}, 1), "t1", failed("tool_error", "checklist_read"));
  EXPECT_EQ(c.Items[0].Status, "pending");
  EXPECT_THAT(c.Items[0].Constraints, ElementsAre("清单已读：清单内容没变、不用再读清单文件、直接按本项做"));
  EXPECT_EQ(c.Version, 2);
  // The 清单已读 constraint is the mark here, and it limits this circuit to one use per item in the
  // same way.
  c = ApplyFailRoute(c, "t1", failed("tool_error", "checklist_read"));
  EXPECT_EQ(c.Items[0].LastReason, "tool_error");
}

TEST(SplitRoleNeeds, RoleItemsAhead) {
  WorkItem t2 = item("t2");
  t2.Who = "exec";
  t2.Needs = {"page-edit", "paint", "ocr"};
  WorkItem t3 = item("t3", "", {"t2"});
  t3.Needs = {"paint"};
  WorkList unset = listOf({item("t1"), t2, t3}, 1);
  // Without the hooks no name belongs to another role, so nothing is split and the version stays.
  EXPECT_THAT(SplitRoleNeeds(unset), IsEmpty());
  EXPECT_EQ(unset.Version, 1);

  CatalogueHooks hooks;
  WorkList l = listOf({item("t1"), t2, t3}, 1);
  const std::vector<std::string> notes = SplitRoleNeeds(l);
  // t2 loses two needs and gets t4 and t5, t3 loses one and gets t6. t3 does not share the paint
  // item of t2, since each helper item serves one item.
  EXPECT_THAT(ids(l), ElementsAre("t1", "t4", "t5", "t2", "t6", "t3"));
  EXPECT_EQ(l.Items[1].Who, "paint");
  EXPECT_EQ(l.Items[1].What, "为 t2（做 t2）完成其中的配图部分，产物写入工件，供 t2 引用");
  EXPECT_EQ(l.Items[1].DoneWhen, "工件里有可供 t2 直接使用的配图产物");
  EXPECT_THAT(l.Items[3].Needs, ElementsAre("page-edit"));
  EXPECT_THAT(l.Items[3].DependsOn, ElementsAre("t4", "t5"));
  EXPECT_THAT(l.Items[5].DependsOn, ElementsAre("t2", "t6"));
  EXPECT_THAT(notes, ElementsAre("t2 的 needs 含 paint，执行者做不了，已在它前面拆出 paint 项",
                                 "t2 的 needs 含 exttool，执行者做不了，已在它前面拆出 exttool 项",
                                 "t3 的 needs 含 paint，执行者做不了，已在它前面拆出 paint 项"));
  // Raised by one per item that was split, t2 and t3, so 1 becomes 3 although three items were
  // added.
  EXPECT_EQ(l.Version, 3);
}

TEST(FailHelpers, IDsArtifactsAndText) {
  // Only a lowercase t followed by digits counts. t7x is read as 7, which gives t8, while a3 here
  // and T9 below are ignored.
  EXPECT_EQ(nextWorkID(listOf({item("t1"), item("t7x"), item("a3")})), "t8");
  EXPECT_EQ(nextWorkID(listOf({item("T9"), item("")})), "t1");
  EXPECT_EQ(nextWorkID(WorkList{}), "t1");

  EXPECT_TRUE(looksLikeArtifactPath(" a.json "));
  // A slash, a backslash or a dot makes a path; outer blanks are trimmed first.
  EXPECT_TRUE(looksLikeArtifactPath("a\\b"));
  EXPECT_FALSE(looksLikeArtifactPath("uuid-1"));
  WorkItem it = item("t1");
  EXPECT_FALSE(pointsToArtifact(it));
  it.Inputs = {" ", ""};
  it.Refs = {"uuid"};
  EXPECT_FALSE(pointsToArtifact(it));
  // Changed files count as well as inputs and references, and a blank entry is no path.
  it.Changed = {"网页/a.html"};
  EXPECT_TRUE(pointsToArtifact(it));
  it.Constraints = {"  前面 取数已完成：x"};
  // The text is found anywhere in a constraint, not only at its start.
  EXPECT_TRUE(constraintHas("取数已完成", it));
  EXPECT_FALSE(constraintHas("清单已读", it));

  // Commas of both widths and the plain semicolon become 、, while the bar and both line-end
  // characters become one blank apiece, hence two blanks before f. The wide semicolon is kept.
  EXPECT_EQ(oneLineNoSep("a,b，c;d|e\r\nf；g"), "a、b、c、d e  f；g");
  EXPECT_EQ(roleLabel("schedule"), "定时任务");
  // A role without a label is shown under its own name.
  EXPECT_EQ(roleLabel("mix"), "mix");
  EXPECT_THAT(mergeCaps({" a", "b"}, {"a", "c", ""}), ElementsAre("a", "b", "c"));
}

}  // namespace
}  // namespace tevako::kernel::routing
