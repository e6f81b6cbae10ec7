/*
 * Pins down how a plan written as text becomes a WorkList, from the accepted line forms to the
 * exact refusal messages. The ParseWorkItems cases feed in a whole plan and mostly compare the
 * items through expectItems, while the PlannerSteps cases call single steps of the parsing
 * directly. DropSiblingDeps is tried on lists built by hand, so its rules can be read apart from
 * the parser. The policy hit counts outlive a single call, so tests compare them before and after
 * instead of with fixed numbers.
 */
#include "kernel/work/planner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "kernel/policy/reject.h"
#include "support/matchers.h"
#include "work_helpers.h"

namespace tevako::kernel::work {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using testing::item;
using testing::listOf;

// A rule without an entry counts as 0, so a before/after difference works even when nothing has
// been refused under that rule yet.
int64_t refusals(std::string_view rule) {
  for (const policy::Hit& h : policy::Counts()) {
    if (h.Rule == rule) return h.N;
  }
  return 0;
}

// What a parsed item is checked for: id, executor, task and dependencies.
struct Want {
  std::string id, who, what;
  std::vector<std::string> deps = {};
};

// The size check must come first and be fatal, because the loop indexes list.Items by the length
// of want. A failed ASSERT leaves this helper but not the calling test, which runs on. Goal,
// targets and the other metadata are not compared here; tests that care about them check them
// separately.
void expectItems(const WorkList& list, const std::vector<Want>& want) {
  ASSERT_EQ(list.Items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    const WorkItem& it = list.Items[i];
    EXPECT_EQ(it.ID, want[i].id);
    EXPECT_EQ(it.Who, want[i].who);
    EXPECT_EQ(it.What, want[i].what);
    EXPECT_EQ(it.DependsOn, want[i].deps);
    EXPECT_EQ(it.Status, "pending");
  }
}

// The two lines cover both kinds of segment. "goal:" is lifted out of the task into its field,
// while "after:" fills DependsOn and also stays in the task text. The executor may be given by its
// Chinese name, so 后台 comes out as api.
TEST(ParseWorkItems, WorkedExample) {
  auto list = ParseWorkItems("t1 | local | 写 草稿/方案中心/首页.html | goal: 首页草稿\n"
                             "后台 | savepage 发布首页 | after: t1");
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(list->Version, 0);
  EXPECT_EQ(list->WorkID, "");
  expectItems(*list, {{"t1", "local", "写 草稿/方案中心/首页.html"},
                      {"t2", "api", "savepage 发布首页 | after: t1", {"t1"}}});
  const WorkItem& first = list->Items[0];
  EXPECT_EQ(first.Goal, "首页草稿");
  EXPECT_EQ(first.TargetFile, "草稿/方案中心/首页.html");
  EXPECT_THAT(first.Targets, ElementsAre("草稿/方案中心/首页.html"));
  const WorkItem& second = list->Items[1];
  // Without a goal segment the goal falls back to the task text, including the "after:" part left
  // in it.
  EXPECT_EQ(second.Goal, second.What);
  EXPECT_EQ(second.TargetFile, "");
}

// Ids come from an item's position in the result, so a line that starts with "t3 | " still becomes
// t1 when it stands first. An id column is dropped even when it disagrees with the position.
// Skipped array entries take no number either: in the mixed JSON row the 7 and the two bad objects
// vanish, and 收尾 is t3.
TEST(ParseWorkItems, LineFormsAndSloppyOutput) {
  struct Row {
    std::string name, text;
    std::vector<Want> want;
  };
  // The less obvious rows: a line that starts with "after" is joined to the line before it with a
  // bar, and its bare numbers 1 and 2 become t1 and t2. In "local | | constraints: …" the first
  // separator splits off the executor and the rest begins with a bar, so it is kept whole as the
  // task instead of being read as metadata. "deps:" behaves like "after:": it stays in the task
  // and may name an id, here t9, that no item has.
  const std::vector<Row> rows = {
      {"plain lines, CRLF and blank lines",
       "local | 写 网页/a.html\r\n\r\napi | 发布首页\r\n",
       {{"t1", "local", "写 网页/a.html"}, {"t2", "api", "发布首页"}}},
      {"all separators",
       "本地|改 a\n后台｜改 b\nexec\t改 c\n配图 | 画 d",
       {{"t1", "local", "改 a"}, {"t2", "api", "改 b"}, {"t3", "exec", "改 c"}, {"t4", "paint", "画 d"}}},
      {"list numbers of any script and their marks",
       "1. local | a\n2) local | b\n3、local | c\n４）local | d\n10.local | e",
       {{"t1", "local", "a"}, {"t2", "local", "b"}, {"t3", "local", "c"}, {"t4", "local", "d"},
        {"t5", "local", "e"}}},
      {"id column dropped, items numbered by position",
       "t3 | exec | 改首页",
       {{"t1", "exec", "改首页"}}},
      {"upper-case id column",
       "T7 | 定时任务 | 每天 9 点发日报",
       {{"t1", "schedule", "每天 9 点发日报"}}},
      {"JSON array of strings",
       R"(["local | 写 网页/a.html", "api | 发布"])",
       {{"t1", "local", "写 网页/a.html"}, {"t2", "api", "发布"}}},
      {"single-quoted array",
       "['local | 写 网页/a.html', 'api | 发布']",
       {{"t1", "local", "写 网页/a.html"}, {"t2", "api", "发布"}}},
      {"single quotes kept when the text is no array",
       "local | 把 '旧' 标题改好",
       {{"t1", "local", "把 '旧' 标题改好"}}},
      {"JSON array of objects and strings; bad objects skipped",
       R"([{"who":"local","what":"写 网页/a.html","x":1}, {"who":1,"what":"x"}, {"who":" ","what":"y"},
           {"WHO":"后台","What":"发布"}, 7, "exec | 收尾"])",
       {{"t1", "local", "写 网页/a.html"}, {"t2", "api", "发布"}, {"t3", "exec", "收尾"}}},
      {"quotes, brackets and trailing commas of a broken array",
       "[\n  \"local | a\",\n  \"api | b\"\n",
       {{"t1", "local", "a"}, {"t2", "api", "b"}}},
      {"continuation line gives dependencies",
       "local | a\nlocal | b\nexec | c\n after：1，2",
       {{"t1", "local", "a"}, {"t2", "local", "b"}, {"t3", "exec", "c | after：1，2", {"t1", "t2"}}}},
      {"blank segments are no task", "local | | constraints: 只改标题", {{"t1", "local", "| constraints: 只改标题"}}},
      {"metadata segments fill fields and leave the task",
       "exec | 改首页 | needs: Page-Edit、upload | done: 文件存在：网页/a.html | deps: t9",
       {{"t1", "exec", "改首页 | deps: t9", {"t9"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto list = ParseWorkItems(row.text);
    // Fatal because expectItems dereferences the result; a refused row therefore ends the test,
    // and later rows are not tried.
    ASSERT_THAT(list, IsOk());
    expectItems(*list, row.want);
  }
}

// List values are split at 、 as well as at commas, and needs are lower-cased. The done value holds
// a full-width colon of its own, so a segment is cut at its first colon and the rest belongs to
// the value.
TEST(ParseWorkItems, MetadataReachesFields) {
  auto list = ParseWorkItems(
      "exec | 改首页 | needs: Page-Edit、upload | done: 文件存在：网页/a.html | targets: 网页/a.html, uuid-1 "
      "| inputs: file:物料/x.png | constraints: 只改标题 | goal: 标题变红");
  ASSERT_THAT(list, IsOk());
  const WorkItem& it = list->Items[0];
  EXPECT_EQ(it.What, "改首页");
  EXPECT_THAT(it.Needs, ElementsAre("page-edit", "upload"));
  EXPECT_EQ(it.DoneWhen, "文件存在：网页/a.html");
  EXPECT_THAT(it.Targets, ElementsAre("网页/a.html", "uuid-1"));
  EXPECT_THAT(it.Inputs, ElementsAre("file:物料/x.png"));
  EXPECT_THAT(it.Constraints, ElementsAre("只改标题"));
  EXPECT_EQ(it.Goal, "标题变红");
}

// A line naming two pages becomes two items, which shifts the numbers of the lines after it.
// Dependencies are written in the planner's numbering and must be translated: "after: t1" means
// both halves, t1 and t2, and "after: t2" means the publishing line, now t3. The task text is not
// rewritten, so it still shows the old number beside the new DependsOn.
TEST(ParseWorkItems, LineNamingTwoPagesSplitsAndDependenciesFollow) {
  auto list = ParseWorkItems("local | 写 草稿/a.html 和 网页/b.html | goal: 两页\n"
                             "api | 发布两页 | after: t1\n"
                             "exec | 收尾 | after: t2\n"
                             "exec | 检查 | after: t9");
  ASSERT_THAT(list, IsOk());
  expectItems(*list, {{"t1", "local", "写 草稿/a.html"},
                      {"t2", "local", "写 网页/b.html"},
                      {"t3", "api", "发布两页 | after: t1", {"t1", "t2"}},
                      {"t4", "exec", "收尾 | after: t2", {"t3"}},
                      {"t5", "exec", "检查 | after: t9", {"t9"}}});
  EXPECT_EQ(list->Items[0].TargetFile, "草稿/a.html");
  EXPECT_EQ(list->Items[1].TargetFile, "网页/b.html");
  EXPECT_EQ(list->Items[0].Goal, "写 草稿/a.html");  // the line's segments stay behind

  // A dependency the planner's numbering does not know keeps pointing at
  // nothing, even when a split made an item of that number.
  auto shifted = ParseWorkItems("local | 写 网页/a.html 网页/b.html 网页/c.html\nexec | 收尾 | after: 3");
  ASSERT_THAT(shifted, IsOk());
  // The plan has two lines, so 3 names neither of them. Left as t3 it would tie the last item to
  // page c, hence t4 ends up without dependencies. The t9 above matches no item after the split
  // either, and it stays.
  expectItems(*shifted, {{"t1", "local", "写 网页/a.html"},
                         {"t2", "local", "写 网页/b.html"},
                         {"t3", "local", "写 网页/c.html"},
                         {"t4", "exec", "收尾 | after: 3"}});

  // Each half of a split line keeps the line's dependencies.
  auto both = ParseWorkItems("exec | 先做\nlocal | 写 网页/a.html 网页/b.html after: 1");
  ASSERT_THAT(both, IsOk());
  // The "after:" of this line has no bar in front of it and is still read as a dependency.
  EXPECT_THAT(both->Items[1].DependsOn, ElementsAre("t1"));
  EXPECT_THAT(both->Items[2].DependsOn, ElementsAre("t1"));
}

// The split counts distinct pages, so a page repeated in the targets segment neither makes a
// second item nor a second target.
TEST(ParseWorkItems, PageNamedTwiceIsOnePage) {
  auto list = ParseWorkItems("local | 改 网页/a.html 的标题 | targets: 网页/a.html");
  ASSERT_THAT(list, IsOk());
  expectItems(*list, {{"t1", "local", "改 网页/a.html 的标题"}});
  EXPECT_THAT(list->Items[0].Targets, ElementsAre("网页/a.html"));
}

// The repair reaches beyond the two items that point at each other: t3 merely depends on t1,
// outside the cycle, and loses its dependency too.
TEST(ParseWorkItems, CyclesAreRepaired) {
  auto list = ParseWorkItems("local | a | after: t2\nlocal | b | after: t1\nlocal | c | after: t1");
  ASSERT_THAT(list, IsOk());
  EXPECT_THAT(list->Items[0].DependsOn, IsEmpty());
  EXPECT_THAT(list->Items[1].DependsOn, IsEmpty());
  EXPECT_THAT(list->Items[2].DependsOn, IsEmpty());
}

// Messages are compared as full texts, so a change of wording in the planner has to be made here
// as well.
TEST(ParseWorkItems, Refusals) {
  const std::string who = "谁必须是 exec / local / api / paint / schedule / exttool（或其中文名），不是 ";
  const std::string sameLine = "全站同一句替换写成一条 local | replaceall，不要在一条里点名多个文件逐页替换";
  // 8 characters plus 12 times 10 make 128, well over the 80 that the message quotes.
  std::string longLine = "写一段很长的说明";
  for (int i = 0; i < 12; ++i) longLine += "一二三四五六七八九十";
  struct Row {
    std::string name, text, message;
  };
  // Several rows depend on the order of steps. The list number is trimmed before the line is
  // quoted, so "3. 写首页" is reported as 写首页. An id column is recognised when an executor column
  // follows it; in "t3 | 写首页" the t3 is taken for the executor and refused as one. A table row
  // splits at its first " | ", which leaves "| 1" as the executor. After a blank line a
  // continuation has nothing to join, and the bar added for joining shows up in the quoted text.
  const std::vector<Row> rows = {
      {"empty", "", "待办是空的，按「谁 | 做什么」每行一条"},
      {"blank lines", " \n\t\n\r\n", "待办是空的，按「谁 | 做什么」每行一条"},
      {"only brackets", "[\n]", "待办是空的，按「谁 | 做什么」每行一条"},
      {"empty array", "[]", "待办是空的，按「谁 | 做什么」每行一条"},
      {"no separator", "3. 写首页", "这一行不是「谁 | 做什么」：写首页"},
      {"long line quoted to 80", longLine, "这一行不是「谁 | 做什么」：" + core::text::cut(longLine, 80)},
      {"separator only at byte 0", "|local|写 a", "这一行不是「谁 | 做什么」：|local|写 a"},
      {"continuation after a blank line", "local | a\n\nafter: 1", "这一行不是「谁 | 做什么」：| after: 1"},
      {"continuation as the first line", "after: 1,2\nlocal | a", "这一行不是「谁 | 做什么」：after: 1,2"},
      {"id column with one separator", "t3 | 写首页", who + "t3"},
      {"markdown table row", "| 1 | local | 写 a |", who + "| 1"},
      {"markdown bullet", "- local | 写 a", who + "- local"},
      {"check agent", "验收 | 看一遍首页", "验收由接待或修改计划在做完或发布前调用，不能写进待办"},
      {"empty what", "local | ''", "local 这一条没有写做什么"},
      {"empty what after who alias", "本地执行 |", "local 这一条没有写做什么"},
      {"replacement over two pages in one line", "local | 把 网页/a.html 和 网页/b.html 的 旧 换成 新", sameLine},
      {"replacement word in any case", "exec | ReplaceAll 网页/a.html 网页/b.html", sameLine},
      {"three pages", "local | 写 3 个页面", "每条待办只对应一个文件。把 3 页拆成 3 行，例如：local | 写 草稿/方案中心/文件名.html"},
      {"ten news pages", "api | 发 10个新闻网页",
       "每条待办只对应一个文件。把 10 页拆成 10 行，例如：local | 写 草稿/方案中心/文件名.html"},
      {"same replacement on two items",
       "local | 把 网页/a.html 的 旧 换成 新\nexec | 把 网页/b.html 的 旧 换成 新",
       "全站同一句替换写成一条 local | replaceall，不要拆成多页逐条替换"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(ParseWorkItems(row.text), HasMessage(row.message));
  }
}

// Each text sits just inside a limit tested above. Two pages are still allowed where three are
// refused. The last text edits one page twice in opposite directions: with the path taken out, the
// keys still differ because 旧 and 新 have changed places.
TEST(ParseWorkItems, PassesNearTheRefusals) {
  const std::vector<std::string> pass = {
      "local | 写 2 个页面",
      "local | 写 99999999999999999999 个页面",  // no integer: counts as 0
      "local | 把 网页/a.html 的 旧 换成 新\napi | 把 网页/b.html 的 旧 换成 新",  // api is not counted
      "local | 把 网页/a.html 的 旧 换成 新\nlocal | 把 网页/a.html 的 新 换成 旧",
  };
  for (const std::string& text : pass) {
    SCOPED_TRACE(text);
    EXPECT_THAT(ParseWorkItems(text), IsOk());
  }
}

// A search phrase in a local or exec line that names no page is refused through the policy layer,
// which counts it. The phrase matches in any case, as FindText shows.
TEST(ParseWorkItems, SiteSweepIsACountedRefusal) {
  const std::string refusal =
      "被拒（site_sweep）：禁止无路径的全站查找。可以怎么做：全站同一句写成一条 local | replaceall；要逐页核对则每页一行并写明路径";
  for (const std::string text : {"local | FindText 联系电话", "exec | 扫全站 找旧电话", "local | 逐页查找 旧地址"}) {
    SCOPED_TRACE(text);
    // Read again for each text, since the one before has already raised the count.
    int64_t before = refusals("site_sweep");
    EXPECT_THAT(ParseWorkItems(text), HasMessage(refusal));
    EXPECT_EQ(refusals("site_sweep"), before + 1);
  }
  // Naming a page, asking for replaceall or giving the line to api each lets a search phrase
  // through. The count is compared once after the three texts, so a hit recorded without a refusal
  // would show up too.
  int64_t before = refusals("site_sweep");
  for (const std::string text : {"local | findtext 电话 网页/a.html", "local | replaceAll 全站搜索 旧 换成 新",
                                 "api | findtext 电话"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(ParseWorkItems(text), IsOk());
  }
  EXPECT_EQ(refusals("site_sweep"), before);
  // Other refusals are plain errors, not counted refusals.
  EXPECT_EQ(policy::RuleOf(ParseWorkItems("local | 写 3 个页面").error()), "");
}

TEST(ParseWorkItems, TwoHundredItemsAtMost) {
  std::string text;
  for (int i = 1; i <= 200; ++i) text += "local | 写第 " + std::to_string(i) + " 段\n";
  auto full = ParseWorkItems(text);
  ASSERT_THAT(full, IsOk());
  EXPECT_EQ(full->Items.size(), 200u);
  EXPECT_EQ(full->Items.back().ID, "t200");
  EXPECT_THAT(ParseWorkItems(text + "local | 再多一段"), HasMessage("待办最多 200 条"));
  // A split line counts every item it makes.
  std::string nearly;
  // 199 lines plus one that splits in two make 201 items out of 200 lines. Counting lines instead
  // of items would let this plan pass.
  for (int i = 1; i <= 199; ++i) nearly += "local | 写第 " + std::to_string(i) + " 段\n";
  EXPECT_THAT(ParseWorkItems(nearly + "local | 写 网页/a.html 网页/b.html"), HasMessage("待办最多 200 条"));
}

// The task has 410 characters and is cut at 400. The result counts 401, one more than the limit
// passed to cut, so code that sizes anything by the limit has to leave room for that character.
TEST(ParseWorkItems, LongTaskIsCut) {
  std::string what;
  for (int i = 0; i < 41; ++i) what += "一二三四五六七八九十";
  auto list = ParseWorkItems("local | " + what);
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(list->Items[0].What, core::text::cut(what, 400));
  EXPECT_EQ(core::text::count(list->Items[0].What), 401u);
}

// The form with spaces around the bar wins over a bare bar further left: "a|b | c" splits after
// "a|b". A bare bar at the very start gives no split at all, even with another bar behind it, as
// "|a|b" shows. The full-width bar at the start of "｜a | b" does no harm, because " | " is found
// first.
TEST(PlannerSteps, SplitLine) {
  struct Row {
    std::string text;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const std::vector<Row> rows = {
      {"a | b | c", std::pair{"a", "b | c"}},
      {"a|b | c", std::pair{"a|b", "c"}},  // " | " is tried first
      {"a｜b", std::pair{"a", "b"}},
      {"a\tb", std::pair{"a", "b"}},
      {"|a|b", std::nullopt},
      {"｜a | b", std::pair{"｜a", "b"}},
      {"ab", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = splitWorkLine(row.text);
    // Must be fatal: below, *row.want is read on the strength of got alone, which is valid once
    // both agree on having a value.
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (got) {
      EXPECT_EQ(std::pair(got->left, got->right), *row.want);
    }
  }
}

// An index is a run of decimal digits of any script followed by its marks, and several marks in a
// row go together, as in "12.)". An id is t or T with at least one digit and nothing else, where
// surrounding blanks and full-width digits are accepted.
TEST(PlannerSteps, IndexAndIDColumn) {
  EXPECT_EQ(trimWorkIndex("12.) local | a"), "local | a");
  EXPECT_EQ(trimWorkIndex("٣、 local"), "local");  // Arabic-Indic three
  EXPECT_EQ(trimWorkIndex("t3 | a"), "t3 | a");
  EXPECT_EQ(trimWorkIndex("①local"), "①local");  // a number, but no decimal digit
  for (std::string_view yes : {"t1", "T42", " t0 ", "t３"}) EXPECT_TRUE(workIDLike(yes)) << yes;
  for (std::string_view no : {"t", "t1a", "x1", "t-1", ""}) EXPECT_FALSE(workIDLike(no)) << no;
}

// Two items count as the same replacement when their keys are equal, so the key leaves out the
// page path and folds blanks, including tabs, into one space. Text without a replacement word
// gives an empty key. The word is recognised in any case, but the key keeps the case as written.
TEST(PlannerSteps, ReplacementKey) {
  EXPECT_EQ(sameReplacementKey("把 网页/a.html 的  旧\t换成 新"), "把 的 旧 换成 新");
  EXPECT_EQ(sameReplacementKey("写 网页/a.html"), "");
  EXPECT_EQ(sameReplacementKey("REPLACETEXT"), "REPLACETEXT");
  EXPECT_EQ(sameReplacementKey("旧 -> 新"), "旧 -> 新");
}

// t2 keeps t1 because both work on the same page. t3 has another page and loses t1, yet keeps t9,
// which names no item in the list. t4 is given no target and loses t3. The note writes each
// dropped pair as dependency→dependant.
TEST(DropSiblingDeps, KeepsOnlySameFileOrder) {
  EXPECT_EQ(DropSiblingDeps(WorkList{}).note, "清单是空的，没有依赖可去掉。");

  WorkList list = listOf({item("t1", "", {}, "网页/a.html"), item("t2", "", {"t1"}, "网页/a.html"),
                          item("t3", "", {"t1", "t9"}, "网页/b.html"), item("t4", "", {"t3"})},
                         5, "w-1");
  SiblingDeps got = DropSiblingDeps(list);
  EXPECT_TRUE(got.changed);
  EXPECT_EQ(got.note, "已去掉同构但目标文件不同的依赖：t1→t3、t3→t4；同一文件的先后改写仍保留依赖。");
  EXPECT_THAT(got.list.Items[1].DependsOn, ElementsAre("t1"));
  EXPECT_THAT(got.list.Items[2].DependsOn, ElementsAre("t9"));
  EXPECT_THAT(got.list.Items[3].DependsOn, IsEmpty());
  EXPECT_EQ(got.list.Version, 5);
  EXPECT_EQ(got.list.WorkID, "w-1");
  EXPECT_THAT(list.Items[2].DependsOn, ElementsAre("t1", "t9"));  // the given list is untouched

  // A second pass over the result must change nothing, or repeated calls would keep wearing the
  // list down.
  SiblingDeps same = DropSiblingDeps(got.list);
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.note, "没有发现可去掉的同构依赖，清单未变。");
  EXPECT_EQ(same.list, got.list);
}

}  // namespace
}  // namespace tevako::kernel::work
