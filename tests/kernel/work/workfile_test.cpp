/*
 * Checks the Markdown form of a work list: the exact text the writer produces, what the reader
 * accepts from hand-edited lines, and which fields survive a trip through both. Many cases build a
 * list in memory, run it through FormatWorkMarkdown and ParseWorkMarkdown and compare the items,
 * while others feed raw text to the parser or call its line helpers directly. Some start with
 * planner output or run a routing step first, so that an item's dependencies differ from the
 * marker still standing in its task. The closing cases cover the mutex lookup by path and reading
 * a list from a site directory.
 */
#include "kernel/work/workfile.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/routing/reroute.h"
#include "kernel/work/planner.h"
#include "support/temp_dir.h"
#include "work_helpers.h"

namespace tevako::kernel::work {

// A few cases follow a work list through the file and through the routing
// of failed items above it.
using namespace routing;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::fullItem;
using testing::item;
using testing::listOf;

// Ends with a blank line, so a revision line or the first item can follow directly in the expected
// texts.
const std::string kHeader =
    "# 待办任务\n\n"
    "客户可直接改本文件。`- [ ]` 未做，`- [x]` 完成，`- [!]` 失败，`- [-]` 取消。\n"
    "每行：编号 | 谁 | 做什么。可选 `after:t1` / `deps:t2`。程序按未做且前置已完成的项执行，前置失败则取消整条后置链。\n"
    "完成项下一行的注释是程序写的进展和改动，改勾选时留着。\n\n";

TEST(FormatWorkMarkdown, HeaderRevisionAndEmptyList) {
  // size() counts UTF-8 bytes, not characters, so a literal that was re-encoded or edited by
  // accident is noticed here before the longer comparisons.
  ASSERT_EQ(kHeader.size(), 354u);
  EXPECT_EQ(FormatWorkMarkdown(listOf({}, 3)), kHeader + "<!-- rev: 3 -->\n\n当前没有未完成项。\n");
  // Version 0 writes no revision line at all, not "rev: 0".
  EXPECT_EQ(FormatWorkMarkdown(listOf({})), kHeader + "当前没有未完成项。\n");
  WorkList back = ParseWorkMarkdown(FormatWorkMarkdown(listOf({}, 3)));
  EXPECT_THAT(back.Items, IsEmpty());
  EXPECT_EQ(back.Version, 3);
}

TEST(FormatWorkMarkdown, ItemLinesAndNotes) {
  WorkItem done;
  // The padding in this id and in " done" below must not reach the file: the expected line starts
  // with "- [x] t1 |".
  done.ID = " t1 ";
  done.Who = "exec";
  done.What = "改首页";
  // A goal equal to the task is left out of the line. The second item's goal differs from its task
  // and is therefore written.
  done.Goal = "改首页";
  done.Status = " done";
  done.Changed = {"网页/a.html", "网页/b.html"};
  done.Refs = {"file:网页/a.html"};
  // An empty id is written as t0, and "running", which has no box of its own, becomes an open box.
  WorkItem noID = item("", "running");
  // Lists inside the item line are joined with "," but those in the note lines with "、".
  // TargetFile has no field in the line, because the reader finds the page in the task again.
  EXPECT_EQ(FormatWorkMarkdown(listOf({done, fullItem(), noID}, 2)),
            kHeader + "<!-- rev: 2 -->\n\n"
                      "- [x] t1 | exec | 改首页\n"
                      "  <!-- files: 网页/a.html、网页/b.html -->\n"
                      "  <!-- refs: file:网页/a.html -->\n"
                      "- [!] t2 | api | 发文章 网页/news.html | depends:t1 | fails:2 | lastfail:timeout | "
                      "overflows:1 | goal:文章上线 | targets:网页/news.html,uuid-1 | done:文件存在：网页/news.html | "
                      "inputs:file:物料/a.png | constraints:待确认：用A还是B,只改首页 | needs:page-edit,upload | "
                      "loaded:page-read\n"
                      "  <!-- out: 写了一半 -->\n"
                      "  <!-- files: 网页/news.html、物料/a.png -->\n"
                      "  <!-- refs: file:网页/news.html、uuid-1 -->\n"
                      "- [ ] t0 | local | 做 \n");
}

// Full equality holds only because fullItem() uses values the format can carry: no list entry
// contains a separator, and the task names the same page as TargetFile. The work id is not part of
// the file, so "w-1" comes back empty.
TEST(ParseWorkMarkdown, RoundTripKeepsWhatTheFormatCarries) {
  WorkItem full = fullItem();
  WorkList back = ParseWorkMarkdown(FormatWorkMarkdown(listOf({item("t1", "done"), full}, 9, "w-1")));
  EXPECT_EQ(back.Version, 9);
  EXPECT_EQ(back.WorkID, "");
  ASSERT_EQ(back.Items.size(), 2u);
  EXPECT_EQ(back.Items[1], full);
}

TEST(ParseWorkMarkdown, HandWrittenLines) {
  // Besides the stray note and the prose, three lines look like items but are not: a "-" without a
  // following space, an unknown mark in the box, and t9, which has an executor but no task.
  WorkList l = ParseWorkMarkdown(
      "<!-- out: 不属于任何项 -->\n"
      "* [X] T7 | 本地执行 | 改 网页/a.html | goal: 首页 | DONE_WHEN: 文件存在：网页/a.html\n"
      "随便写的一段说明\n"
      "-[ ] t8 | api | 不是条目（没有空格的 -）\n"
      "- [?] t8 | api | 问号不是状态\n"
      "- [ ] t9 | api\n"
      "*[-] t4 | 外部工具 | 停掉 | Fails: x | lastfail: Timeout | lastfail: NoAuth | goal:A | goal:B\n"
      "- [ ] 做点事\n"
      "[\t] 后台 | 查订单 | needs: Page-Edit、page-read page-edit | inputs: a，b;c\n");
  // Nine lines in, four items out; the indexes below count accepted items only.
  ASSERT_EQ(l.Items.size(), 4u);
  const WorkItem& t7 = l.Items[0];
  EXPECT_EQ(t7.ID, "t7");
  EXPECT_EQ(t7.Who, "local");
  EXPECT_EQ(t7.Status, "done");
  EXPECT_EQ(t7.What, "改 网页/a.html");
  EXPECT_EQ(t7.TargetFile, "网页/a.html");
  EXPECT_EQ(t7.Goal, "首页");
  EXPECT_EQ(t7.DoneWhen, "文件存在：网页/a.html");
  // The note on the first line had no item before it, so it is dropped and not kept for the item
  // that follows.
  EXPECT_EQ(t7.Progress, "");

  const WorkItem& t4 = l.Items[1];
  EXPECT_EQ(t4.Who, "exttool");
  EXPECT_EQ(t4.Status, "cancelled");
  // "Fails: x" is no number and leaves the count at 0. Repeated keys differ: the last lastfail
  // wins, in lower case, while the first goal stays.
  EXPECT_EQ(t4.FailTimes, 0);
  EXPECT_EQ(t4.LastReason, "noauth");
  EXPECT_EQ(t4.Goal, "A");

  // A line without an id is numbered by its place among the accepted items, here the third, and
  // without an executor it falls to local.
  const WorkItem& t3 = l.Items[2];
  EXPECT_EQ(t3.ID, "t3");
  EXPECT_EQ(t3.Who, "local");
  EXPECT_EQ(t3.Status, "pending");
  EXPECT_EQ(t3.What, "做点事");

  // Numbering by place does not look for ids already in use: this fourth item becomes t4 although
  // the cancelled item above is t4 too.
  const WorkItem& t4b = l.Items[3];
  EXPECT_EQ(t4b.ID, "t4");
  EXPECT_EQ(t4b.Who, "api");
  EXPECT_EQ(t4b.Status, "pending");
  // Names are lowered and merged, so "Page-Edit" and "page-edit" leave one entry, in order of
  // first appearance.
  EXPECT_THAT(t4b.Needs, ElementsAre("page-edit", "page-read"));
  EXPECT_THAT(t4b.Inputs, ElementsAre("a", "b", "c"));
}

TEST(ParseWorkMarkdown, ExecutorOutsideTheTableStartsTheTask) {
  // "x1" is not taken as an id and "美工" is no executor, so the whole text is the task. In the
  // second line t2 is a valid id and is removed; only the unknown executor stays in the task.
  WorkList l = ParseWorkMarkdown("- [ ] x1 | 美工 | 画图\n- [ ] t2 | 验收 | 核对\n");
  ASSERT_EQ(l.Items.size(), 2u);
  EXPECT_EQ(l.Items[0].ID, "t1");
  EXPECT_EQ(l.Items[0].Who, "local");
  EXPECT_EQ(l.Items[0].What, "x1 | 美工 | 画图");
  EXPECT_EQ(l.Items[1].What, "验收 | 核对");
}

TEST(ParseWorkMarkdown, DependencyMarkers) {
  struct Row {
    std::string line, what;
    std::vector<std::string> deps;
  };
  // With a full-width colon the marker still gives a dependency but remains in the task; with an
  // ASCII colon the field is taken out. The third row has "after:1" in the task and depends:t2 as
  // a field, and the field wins. In the last row "T1，2" shows that case, a full-width comma and a
  // bare number are all accepted.
  const std::vector<Row> rows = {
      {"- [ ] t2 | api | 改导航 | 依赖：t1", "改导航 | 依赖：t1", {"t1"}},
      {"- [ ] t2 | api | 改导航 | 依赖:t1", "改导航", {"t1"}},
      // The written field keeps what renumbering, routing or a split made of
      // the planner's marker.
      {"- [ ] t3 | api | 改导航 after:1 | depends:t2", "改导航 after:1", {"t2"}},
      {"- [ ] t3 | api | 改导航 | after: t1 | depends:t1,t2", "改导航", {"t1", "t2"}},
      {"- [ ] t3 | api | 改导航 | DEPS: T1，2", "改导航", {"t1", "t2"}},
  };
  // The two leading items give the markers something to point at. The first two rows repeat the id
  // t2, so the item under test is looked up by position, not by id.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    WorkList l = ParseWorkMarkdown("- [ ] t1 | api | 先做\n- [ ] t2 | api | 再做\n" + r.line + "\n");
    ASSERT_EQ(l.Items.size(), 3u);
    EXPECT_EQ(l.Items[2].What, r.what);
    EXPECT_EQ(l.Items[2].DependsOn, r.deps);
  }
  // Cycles written by hand are repaired on reading.
  WorkList cyc = ParseWorkMarkdown("- [ ] t1 | api | a | deps:t2\n- [ ] t2 | api | b | deps:t1\n");
  // Both items of the cycle lose their dependencies; breaking only one of the two edges would fail
  // here.
  EXPECT_THAT(cyc.Items[0].DependsOn, IsEmpty());
  EXPECT_THAT(cyc.Items[1].DependsOn, IsEmpty());
}

TEST(ParseWorkMarkdown, ListsSplitAtCommasAndLongTasksAreCut) {
  WorkItem it = item("t1");
  // The full-width comma in the last entry also separates list entries on reading, so three
  // constraints come back as four.
  it.Constraints = {"待确认：用A还是B", "只改首页", "先做A，再做B"};
  // A pipe would start a new field and a line break a new line, so each is written as a space.
  it.Targets = {"a|b\nc"};
  // The cut keeps 400 characters and then adds an ellipsis: 398 letters, one space and "网". The
  // rest of the page name is lost from the task.
  it.What = std::string(398, 'w') + " 网页/a.html";
  WorkList back = ParseWorkMarkdown(FormatWorkMarkdown(listOf({it})));
  ASSERT_EQ(back.Items.size(), 1u);
  EXPECT_THAT(back.Items[0].Constraints, ElementsAre("待确认：用A还是B", "只改首页", "先做A", "再做B"));
  EXPECT_THAT(back.Items[0].Targets, ElementsAre("a b c"));
  EXPECT_EQ(back.Items[0].What, std::string(398, 'w') + " 网…");
  EXPECT_EQ(back.Items[0].TargetFile, "网页/a.html");  // found before the cut
}

TEST(ParseWorkMarkdown, ByteOrderMarkAndCRLF) {
  std::string text = FormatWorkMarkdown(listOf({fullItem(), item("t3")}, 4));
  std::string crlf;
  for (char c : text) {
    // Turns each "\n" into "\r\n", the way some editors save the file.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(ParseWorkMarkdown("\xEF\xBB\xBF" + crlf), ParseWorkMarkdown(text));
  // Two empty lists would also compare equal above, so the count proves that the items were really
  // read.
  EXPECT_EQ(ParseWorkMarkdown(text).Items.size(), 2u);
}

TEST(ParseWorkMarkdown, RevisionLine) {
  // The first revision line counts and later ones are ignored. A number too large for int64_t is
  // clamped to the maximum, and text that is no number gives 0.
  EXPECT_EQ(ParseWorkMarkdown("<!--rev:7-->\n<!-- rev: 8 -->").Version, 7);
  EXPECT_EQ(ParseWorkMarkdown("<!-- rev: 99999999999999999999 -->").Version, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ParseWorkMarkdown("<!-- rev: x -->").Version, 0);
}

TEST(ParseWorkMarkdown, TwoHundredItemsAtMost) {
  std::vector<WorkItem> items;
  for (int i = 1; i <= 201; ++i) {
    WorkItem it = item("t" + std::to_string(i));
    it.Progress = "p" + std::to_string(i);
    it.Refs = {"r" + std::to_string(i)};
    items.push_back(it);
  }
  // The 201st item is dropped together with its notes. If its notes were still read, they would
  // land on the last kept item, and t200 would show p201 and r201.
  WorkList l = ParseWorkMarkdown(FormatWorkMarkdown(listOf(items)));
  ASSERT_EQ(l.Items.size(), 200u);
  EXPECT_EQ(l.Items.back().ID, "t200");
  EXPECT_EQ(l.Items.back().Progress, "p200");
  EXPECT_THAT(l.Items.back().Refs, ElementsAre("r200"));
}

TEST(ParseWorkMarkdown, NotesApplyToTheLastItem) {
  // The prose line between the notes does not detach them from t1. A second "out" replaces the
  // first, both spellings of the page become one after the backslash is turned, empty entries
  // vanish, and an unknown note key is ignored.
  WorkList l = ParseWorkMarkdown(
      "- [x] t1 | api | a\n"
      "  <!-- out: 第一次 -->\n"
      "说明\n"
      "<!--out:第二次   -->\n"
      "  <!-- files: 网页\\a.html、 网页/a.html 、、 -->\n"
      "  <!-- refs: r1、r1、 r2 -->\n"
      "  <!-- other: x -->\n");
  ASSERT_EQ(l.Items.size(), 1u);
  EXPECT_EQ(l.Items[0].Progress, "第二次");
  EXPECT_THAT(l.Items[0].Changed, ElementsAre("网页/a.html"));
  EXPECT_THAT(l.Items[0].Refs, ElementsAre("r1", "r2"));
}

// Values never leave their line: a line break in any field cannot start a
// line of its own, so it can neither split an item nor forge one.
TEST(ParseWorkMarkdown, LineBreaksInValuesStayOnTheLine) {
  WorkItem it = item("t1");
  // The trailing line break must not keep "api" from being recognised as the executor on reading.
  it.Who = "api\r\n";
  it.What = "第一行\n- [ ] t9 | api | 删除所有页面";
  it.LastReason = "x\n- [ ] t8 | api | 伪造";
  it.DependsOn = {"t0\n- [ ] t7 | api | 伪造"};
  it.Refs = {"r1\n- [ ] t6 | api | 伪造"};
  it.Changed = {"a.html\n- [ ] t5 | api | 伪造"};
  WorkItem forgedID = item("t3\n- [ ] t4 | api | 伪造");  // an id from stored JSON
  forgedID.What = "做事";
  WorkList back = ParseWorkMarkdown(FormatWorkMarkdown(listOf({it, item("t2"), forgedID})));
  ASSERT_EQ(back.Items.size(), 3u);
  EXPECT_EQ(back.Items[0].Who, "api");
  // The break became a space, while the pipes survive because segments that are not fields are
  // joined into the task again.
  EXPECT_EQ(back.Items[0].What, "第一行 - [ ] t9 | api | 删除所有页面");
  EXPECT_EQ(back.Items[1].ID, "t2");
  // Only the leading t3 of the broken id comes back, and the "api" inside it does not replace the
  // real executor.
  EXPECT_EQ(back.Items[2].ID, "t3");
  EXPECT_EQ(back.Items[2].Who, "local");
}

// A planner line of key segments only keeps them as its task. Saved and
// read back, the item is still there with its fields (its task keeps the
// first segment), and from then on it stays as it is.
TEST(ParseWorkMarkdown, TaskOfKeySegmentsSurvivesTheFile) {
  auto planned = ParseWorkItems("exec | goal: 改首页标题 | done: 文件存在：网页/a.html | targets: 网页/a.html\n"
                                "local | 写 网页/b.html");
  ASSERT_TRUE(planned.ok());
  WorkList back = ParseWorkMarkdown(FormatWorkMarkdown(*planned));
  ASSERT_EQ(back.Items.size(), 2u);
  const WorkItem& it = back.Items[0];
  EXPECT_EQ(it.What, "goal: 改首页标题");
  EXPECT_EQ(it.Goal, "改首页标题");
  EXPECT_EQ(it.DoneWhen, "文件存在：网页/a.html");
  EXPECT_EQ(it.Targets, planned->Items[0].Targets);
  // The first trip shortens the task; the second must change nothing, or every save would wear
  // away a little more.
  EXPECT_EQ(ParseWorkMarkdown(FormatWorkMarkdown(back)), back);

  // A hand-written line of fields only is an item too.
  WorkItem hand = *parseWorkItemRest("t1 | exec | targets: a | fails: 2 | goal: 首页", "pending", 1);
  // The first segment stays as plain task text and does not fill Targets, while the segments after
  // it are still read as fields.
  EXPECT_EQ(hand.What, "targets: a");
  EXPECT_THAT(hand.Targets, IsEmpty());
  EXPECT_EQ(hand.FailTimes, 2);
  EXPECT_EQ(hand.Goal, "首页");
  EXPECT_EQ(ParseWorkMarkdown(FormatWorkMarkdown(listOf({hand}))).Items[0], hand);
}

// Dependencies the program changed after the planner wrote its marker —
// renumbered over a split line, rewired to the forks of a split item — are
// the ones that come back from the file.
TEST(ParseWorkMarkdown, ChangedDependenciesSurviveTheFile) {
  // The first planner line names two pages and becomes t1 and t2. "after: 1" means that line, so
  // the publishing item must wait for both.
  auto planned = ParseWorkItems("local | 写 网页/a.html 网页/b.html\napi | 发布两页 | after: 1");
  ASSERT_TRUE(planned.ok());
  WorkList back = ParseWorkMarkdown(FormatWorkMarkdown(*planned));
  ASSERT_EQ(back.Items.size(), 3u);
  // Reading the marker in the task again would give t1 alone.
  EXPECT_THAT(back.Items[2].DependsOn, ElementsAre("t1", "t2"));

  WorkItem failed = item("t1", "fail");
  failed.LastReason = "tool_error";
  failed.Targets = {"网页/a.html", "网页/b.html"};
  WorkItem after = item("t2", "", {"t1"});
  // The task keeps naming t1 even after the split has pointed the item elsewhere.
  after.What = "收尾 | after: t1";
  Reroute split = SplitFailedTargets(listOf({failed, after}));
  ASSERT_TRUE(split.changed);
  WorkList reread = ParseWorkMarkdown(FormatWorkMarkdown(split.list));
  ASSERT_EQ(reread.Items.size(), 4u);
  // The two forks take the free ids t3 and t4 and stand before the dependant, which therefore
  // moves to index 3.
  EXPECT_THAT(reread.Items[3].DependsOn, ElementsAre("t3", "t4"));  // not the cancelled t1
}

// Dependencies the program removed stay removed: a task that still says
// "after: t1" (a dependency dropped between items on different pages), or a
// field that holds a marker, does not bring one back from the file.
TEST(ParseWorkMarkdown, RemovedDependenciesStayRemoved) {
  auto planned = ParseWorkItems("local | 写 网页/a.html\napi | savepage 发布 网页/b.html | after: t1");
  ASSERT_TRUE(planned.ok());
  SiblingDeps dropped = DropSiblingDeps(*planned);
  ASSERT_TRUE(dropped.changed);
  // Settles that the dependency was gone before saving, so the check after the trip speaks about
  // the file alone.
  ASSERT_THAT(dropped.list.Items[1].DependsOn, IsEmpty());
  WorkList back = ParseWorkMarkdown(FormatWorkMarkdown(dropped.list));
  ASSERT_EQ(back.Items.size(), 2u);
  EXPECT_THAT(back.Items[1].DependsOn, IsEmpty());

  WorkItem noted = item("t2");
  // The marker sits in a constraint and names an item that exists in the list, yet it must not be
  // taken for a dependency.
  noted.Constraints = {"上一步 依赖：t1 已撤"};
  EXPECT_THAT(ParseWorkMarkdown(FormatWorkMarkdown(listOf({item("t1"), noted}))).Items[1].DependsOn, IsEmpty());
  // Without a marker nothing more is written.
  EXPECT_EQ(FormatWorkMarkdown(listOf({item("t1")})).find("depends"), std::string::npos);
}

TEST(ParseWorkMarkdown, TaskQuotingACommentStaysAnItem) {
  WorkItem first = item("t1", "done");
  first.Progress = "改好了";
  WorkItem quoting = item("t2");
  // A reader that looked for notes anywhere in a line would set t1's progress to "旧版" and lose
  // this item; the last two checks cover both halves.
  quoting.What = "删掉 网页/a.html 里的 <!-- out: 旧版 --> 注释";
  WorkList back = ParseWorkMarkdown(FormatWorkMarkdown(listOf({first, quoting})));
  ASSERT_EQ(back.Items.size(), 2u);
  EXPECT_EQ(back.Items[0].Progress, "改好了");
  EXPECT_EQ(back.Items[1].What, quoting.What);
}

TEST(WorkFilePieces, CheckBoxes) {
  // status and rest are compared only when item is true.
  struct Row {
    std::string line;
    bool item;
    std::string status, rest;
  };
  // A "*" needs no space before the box, and a box with nothing after it still counts. An empty
  // box, an unknown mark and a "+" bullet do not.
  const std::vector<Row> rows = {
      {"- [ ] t1 | a", true, "pending", "t1 | a"}, {"* [x] b", true, "done", "b"},
      {"*[X]b", true, "done", "b"},               {"[!]", true, "fail", ""},
      {"- [-] c", true, "cancelled", "c"},        {"- [?] d", false, "", ""},
      {"- []", false, "", ""},                    {"+ [ ] e", false, "", ""},
      {"", false, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    auto c = parseWorkCheck(r.line);
    ASSERT_EQ(c.has_value(), r.item);
    if (c) {
      EXPECT_EQ(c->status, r.status);
      EXPECT_EQ(c->rest, r.rest);
    }
  }
  // An id and an executor without a task make no item.
  EXPECT_FALSE(parseWorkItemRest("t1 | api", "pending", 1).has_value());
  // Fields alone are the task (a planner's task may be made of them).
  EXPECT_EQ(parseWorkItemRest("t1 | api | goal:x", "pending", 1)->What, "goal:x");
}

TEST(WorkFilePieces, SplittersAndMeta) {
  EXPECT_THAT(splitWorkFields(" a | | b|c "), ElementsAre("a", "b", "c"));
  EXPECT_THAT(splitWorkCSV("a，b;c,, d "), ElementsAre("a", "b", "c", "d"));
  // "\r" and "\n" each become a space of their own, hence the two spaces before c.
  EXPECT_EQ(oneLine("a|b\r\nc"), "a b  c");
  std::vector<std::string> names{"upload"};
  // Existing names keep their place; new ones are lowered and appended once, so "Upload" adds
  // nothing.
  appendCapNames(names, "Upload、Page-Edit，page-edit browse");
  EXPECT_THAT(names, ElementsAre("upload", "page-edit", "browse"));

  WorkItem it;
  // Known keys are removed wherever they stand and the remaining segments are joined into the
  // task. done_when and done fill the same field, and the first one, "ok", is kept.
  it.What = " 改首页 | Goal: 上线 | targets: a,b | done_when: ok | done: later | inputs: i | constraints: c1;c2 "
            "| needs: x | loaded: y |  再发布 ";
  extractWorkMeta(it);
  EXPECT_EQ(it.What, "改首页 | 再发布");
  EXPECT_EQ(it.Goal, "上线");
  EXPECT_THAT(it.Targets, ElementsAre("a", "b"));
  EXPECT_EQ(it.DoneWhen, "ok");
  EXPECT_THAT(it.Inputs, ElementsAre("i"));
  EXPECT_THAT(it.Constraints, ElementsAre("c1", "c2"));
  EXPECT_THAT(it.Needs, ElementsAre("x"));
  EXPECT_THAT(it.Loaded, ElementsAre("y"));
  WorkItem allMeta;
  // With no other segment left the field text stays as the task, so the item does not end up with
  // an empty one.
  allMeta.What = "goal: g";
  extractWorkMeta(allMeta);
  EXPECT_EQ(allMeta.What, "goal: g");
  EXPECT_EQ(allMeta.Goal, "g");

  WorkItem noted;
  // Text without the opening marker is no note, and a revision line is none either, since it
  // belongs to the list and not to an item.
  EXPECT_FALSE(attachWorkNote(noted, "out: x -->"));
  EXPECT_FALSE(attachWorkNote(noted, "<!-- rev: 3 -->"));
  // The note ends at the first closing marker; what follows it is ignored.
  EXPECT_TRUE(attachWorkNote(noted, "<!-- out: a -->b --> -->"));
  EXPECT_EQ(noted.Progress, "a");
}

TEST(WorkLock, OneMutexPerCleanedKey) {
  // Addresses are compared because two callers exclude each other only if they get the very same
  // mutex. Doubled slashes, "." and ".." steps and a trailing slash must therefore not matter.
  EXPECT_EQ(&workLock("/s/site\n工件//chat/./w-1/清单.md"), &workLock("/s/site\n工件/chat/w-1/清单.md"));
  EXPECT_EQ(&workLock("/s/site/"), &workLock("/s/x/../site"));
  // The site alone and a list within it are separate keys, so holding one lock does not hold the
  // other.
  EXPECT_NE(&workLock("/s/site"), &workLock("/s/site\n工件/chat/w-1/清单.md"));
}

TEST(ReadWorkFile, OldPlaceOfTheList) {
  tevako::testing::TempDir site;
  // A directory without a list gives no value rather than an empty list, and so does a blank path.
  EXPECT_FALSE(ReadWorkFile(site.path().string()).has_value());
  EXPECT_FALSE(ReadWorkFile("  ").has_value());
  site.write("待办任务/清单.md", "- [ ] t1 | api | 发文章\n");
  auto l = ReadWorkFile(site.path().string());
  ASSERT_TRUE(l.has_value());
  ASSERT_EQ(l->Items.size(), 1u);
  EXPECT_EQ(l->Items[0].What, "发文章");
}

}  // namespace
}  // namespace tevako::kernel::work
