/*
 * Pins the exact Chinese texts rendered from a work list, and the matching of user text against
 * ids and items. WorkBrief takes the encoded list as a string, while ProgressBrief and
 * describeBlockedFailures take the list itself. The counts line and the sentence about a blocking
 * failure appear in both briefs, so a change of wording there breaks several expectations at once.
 */
#include "kernel/work/brief.h"

#include <gtest/gtest.h>

#include "work_helpers.h"

namespace tevako::kernel::work {
namespace {

using testing::item;
using testing::listOf;

TEST(WorkBrief, ExactTexts) {
  WorkItem failed = item("t1", "fail", {}, "网页/a.html");
  // One character over the cut: the text is shortened to 40 characters, not bytes, so the final 开
  // is dropped and "…" takes its place.
  failed.What = "改 网页/a.html 的标题，把所有的蓝色换成红色并且检查每一个链接是否还能打开";
  struct Row {
    std::string name;
    WorkList list;
    std::string want;
  };
  // The work id picks the heading: "w-7" gives a path under 工件/chat, "j-3" one under 工件/job, and
  // no id gives the current-session wording. A cancelled item counts only in the total, hence 1 +
  // 1 + 1 out of 4. In the failure row t3 needs t2, not the failed t1, so it is not named.
  const std::vector<Row> rows = {
      {"next item", listOf({item("t1", "done"), item("t2"), item("t3", "fail"), item("t4", "cancelled")}, 3, "w-7"),
       "未完成待办（工件/chat/w-7/清单.md）：完成 1 / 失败 1 / 剩余 1 / 共 4\n下一项：local — 做 t2"},
      {"no work id", listOf({item("t1")}), "未完成待办（当前会话清单）：完成 0 / 失败 0 / 剩余 1 / 共 1\n下一项：local — 做 t1"},
      {"job list", listOf({item("t1", "done")}, 0, "j-3"),
       "未完成待办（工件/job/j-3/清单.md）：完成 1 / 失败 0 / 剩余 0 / 共 1\n已没有未完成项。"},
      {"held up by a failure",
       listOf({failed, item("t2", "", {"t1"}, "网页/a.html"), item("t3", "", {"t2"}, "网页/b.html")}),
       "未完成待办（当前会话清单）：完成 0 / 失败 1 / 剩余 2 / 共 3\n"
       "失败项 t1（改 网页/a.html 的标题，把所有的蓝色换成红色并且检查每一个链接是否还能打…）挡住了 t2。"
       "继续前先按用户拍板改清单（取消或改回待做），再接着派。"},
      {"held up by a cancelled item", listOf({item("t1", "cancelled"), item("t2", "", {"t1"})}),
       "未完成待办（当前会话清单）：完成 0 / 失败 0 / 剩余 1 / 共 2\n有未做项被前置挡住，需要先按用户拍板改清单才能继续。"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(WorkBrief(r.list.Encode()), r.want);
  }
  // Empty or unparsable input gives an empty text, not an error and not a line of zero counts.
  EXPECT_EQ(WorkBrief(""), "");
  EXPECT_EQ(WorkBrief("not json"), "");
  // A current item without an executor is not named.
  WorkItem noWho = item("t1");
  // The item still counts as remaining, and the text falls back to the general held-up sentence.
  noWho.Who = "";
  EXPECT_EQ(WorkBrief(listOf({noWho}).Encode()),
            "未完成待办（当前会话清单）：完成 0 / 失败 0 / 剩余 1 / 共 1\n有未做项被前置挡住，需要先按用户拍板改清单才能继续。");
}

TEST(WorkBrief, BlockedFailuresNameOpenDependantsOnTheSameFile) {
  // Cut to 40 characters in the expected text, as above.
  WorkItem f1 = item("t1", "fail", {}, "网页/a.html");
  f1.What = std::string(45, 'x');
  // Only t2 and t5 are named for t1: they are still open, list exactly "t1" among their needs and
  // work on the same file. A second need, as on t5, does not matter.
  const WorkList list = listOf({
      f1,
      item("t2", "", {"t1"}, "网页/a.html"),
      item("t3", "done", {"t1"}, "网页/a.html"),       // settled: not named
      item("t4", "cancelled", {"t1"}, "网页/a.html"),  // settled: not named
      item("t5", "pending", {"t9", "t1"}, "网页/a.html"),
      item("t6", "", {" t1"}, "网页/a.html"),           // not the id exactly
      item("t7", "fail", {}, "网页/c.html"),
      item("t8", "", {"t7"}, "网页/c.html"),
      item("t9", "fail"),                               // no dependants
  });
  EXPECT_EQ(describeBlockedFailures(list),
            "失败项 t1（" + std::string(40, 'x') + "…）挡住了 t2、t5；失败项 t7（做 t7）挡住了 t8。"
            "继续前先按用户拍板改清单（取消或改回待做），再接着派。");
  // Neither item is given a file here, so the dependency alone produces no sentence.
  EXPECT_EQ(describeBlockedFailures(listOf({item("t1", "fail"), item("t2", "", {"t1"})})), "");
}

TEST(ProgressBrief, ExactTexts) {
  EXPECT_EQ(ProgressBrief(WorkList{}), "当前没有待办。");
  EXPECT_EQ(ProgressBrief(listOf({item("t1", "done"), item("t2")})),
            "进度：完成 1 / 失败 0 / 剩余 1 / 共 2\n当前在办：local — 做 t2");
  // A list with only cancelled items is not an empty list: the total is 1, nothing remains, and
  // the closing line is used.
  EXPECT_EQ(ProgressBrief(listOf({item("t1", "cancelled")})), "进度：完成 0 / 失败 0 / 剩余 0 / 共 1\n已没有未完成项。");
  EXPECT_EQ(ProgressBrief(listOf({item("t1", "fail", {}, "网页/a.html"), item("t2", "", {"t1"}, "网页/a.html")})),
            "进度：完成 0 / 失败 1 / 剩余 1 / 共 2\n卡在：失败项 t1（做 t1）挡住了 t2。"
            "继续前先按用户拍板改清单（取消或改回待做），再接着派。");
  // The general held-up sentence is worded differently here than in WorkBrief, so the two can't
  // share one expected string.
  EXPECT_EQ(ProgressBrief(listOf({item("t1", "cancelled"), item("t2", "", {"t1"})})),
            "进度：完成 0 / 失败 0 / 剩余 1 / 共 2\n卡在：有未做项被前置挡住，需要先处理才能继续。");
}

TEST(Mentions, IDsAndItems) {
  // Ids come out lower-cased, without duplicates and in order of first appearance, so T2 and t2
  // give one entry. A letter directly before or after spoils the match, which rules out at3 and
  // t12a, while Chinese punctuation and brackets end an id.
  EXPECT_EQ(extractMentionedIDs("T2 和 t2、t10 再看 t12a 与 at3，(t7)"), (std::vector<std::string>{"t2", "t10", "t7"}));
  EXPECT_TRUE(extractMentionedIDs("没有编号").empty());

  WorkItem it = item("t1", "", {}, "网页/产品/列表.html");
  it.Goal = "目";
  // The leading spaces must be trimmed before the first six characters, 更新产品列表, are taken;
  // otherwise the second row would not match.
  it.What = "  更新产品列表的价格";
  struct Row {
    std::string text;
    bool want;
  };
  const std::vector<Row> rows = {
      {"列表.html 那个别做了", true},   // the target's last element
      {"更新产品列表的那项", true},      // the first six characters of what
      {"更新产品列", false},
      {"目标达成", false},              // a one-character goal never matches
      {"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(textMentionsItem(r.text, it), r.want);
  }
  WorkItem byWhat = item("t2");
  byWhat.What = "写 网页/a.html";  // the target comes from what
  EXPECT_TRUE(textMentionsItem("a.html 重做", byWhat));
}

}  // namespace
}  // namespace tevako::kernel::work
