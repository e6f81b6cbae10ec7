/*
 * Covers what is read from an agent's reply and kept for the next round. A reply is split at its
 * dashed headings, and readers such as UserSay, ReplyFacts, ReplyTopic and Verdict each look at
 * their own part. The summary in State is rewritten by KeepSummary, extended by
 * AppendCompletedItem and reduced by ResetTopicSummary on a new topic. These work on labelled
 * slots, plain text or a hand-off sheet, within a limit of 800 characters for the first two.
 * Finished items are folded into a count, which has to survive repeated rewriting.
 */
#include "kernel/dialogue/reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"

namespace tevako::kernel::dialogue {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

TEST(Sections, HeadingsAndBodies) {
  // No heading at all gives nullopt, which differs from a heading with an empty body.
  EXPECT_EQ(sections("只是回复，没有小节"), std::nullopt);
  // When a heading occurs twice the later body wins, and blanks around names and bodies are
  // dropped.
  EXPECT_THAT(sections("答\n----话题----\n 接着 \n----提取事实---- \n- 事实一\n\n----话题----\n新话题\n"),
              Optional(UnorderedElementsAre(Pair("话题", "新话题"), Pair("提取事实", "- 事实一"))));
  // A text line between two rules is one heading whose name spans lines.
  EXPECT_THAT(sections("前文\n---\n对话摘要\n---\n正文"), Optional(ElementsAre(Pair("对话摘要", "正文"))));
  // Five dashes work like four, and a heading at the end of the text has an empty body.
  EXPECT_THAT(sections("-----需要补充的问题-----"), Optional(ElementsAre(Pair("需要补充的问题", ""))));
  EXPECT_EQ(sectionBody("x\n----话题----\n接着", "话题"), "接着");
  // sectionBody returns an empty string for a missing section, so callers cannot tell it from an
  // empty one.
  EXPECT_EQ(sectionBody("x\n----话题----\n接着", "提取事实"), "");
}

TEST(UserSay, TextBeforeTheFirstHeading) {
  struct Row {
    std::string reply, say, want;
  };
  // A say that is given wins over the reply. Otherwise the text before the first heading is used,
  // without the rule lines that stand directly above that heading.
  const std::vector<Row> rows = {
      {"----话题----\n接着", "", ""},
      {"完成了。\n---\n----话题----\n接着", "", "完成了。"},
      {"完成了。\n\n***\n___\n----话题----\n接着", "", "完成了。"},
      {"完成了。\n_ _\n----话题----\n接着", "", "完成了。\n_ _"},  // a blank makes it no rule
      {"  完成了。  ", "", "完成了。"},
      {"完成了。\n----话题----\n接着", "  给用户看的 ", "给用户看的"},
      {"  ", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reply);
    EXPECT_EQ(UserSay(r.reply, r.say), r.want);
  }
}

TEST(StripNumber, LeadingListNumbers) {
  struct Row {
    std::string in, want;
  };
  // A number goes only when a full stop or 、 follows it. So 2024年, 1)x and a bare 12 stay whole,
  // while " 10.\t. 标题 " loses the number together with the mixed dots and blanks.
  const std::vector<Row> rows = {
      {"2024年", "2024年"}, {"1. 首页", "首页"}, {"3、改色", "改色"}, {"12", "12"},
      {" 10.\t. 标题 ", "标题"}, {"1)x", "1)x"}, {"首页", "首页"}, {"7 ", "7"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(stripNumber(r.in), r.want);
  }
}

TEST(SummarySlots, ParseAndFormat) {
  struct Row {
    std::string summary;
    std::optional<SummarySlots> want;
  };
  // Labels are accepted in several brackets, with bullets, and under more than one name. Two lines
  // for finished items join with a line break. Labels without content still give slots, though
  // empty ones, while text without labels gives nullopt.
  const std::vector<Row> rows = {
      {"【当前目标】做首页", SummarySlots{"做首页", "", ""}},
      {"- 整体目标：做首页", SummarySlots{"做首页", "", ""}},
      {"[已完成] 改了标题\n** 已完成项: 换了图\n(约束与待办) 不发布", SummarySlots{"", "改了标题\n换了图", "不发布"}},
      {"当前目标\n待办与约定：", SummarySlots{}},
      {"随便写的摘要", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.summary);
    EXPECT_EQ(ParseSummarySlots(r.summary), r.want);
  }
  // Slots are written in a fixed order under one name each, and an empty slot leaves no label
  // behind.
  EXPECT_EQ(FormatSummarySlots(SummarySlots{" 目标 ", "", "约定\n第二行"}), "[当前目标] 目标\n[约定与待办] 约定\n第二行");
  EXPECT_EQ(FormatSummarySlots(std::nullopt), "");
  EXPECT_EQ(FormatSummarySlots(SummarySlots{}), "");
}

TEST(CompletedItems, SplitAndFold) {
  // Bullets and numbers are both removed, and lines made of full stops are no items.
  EXPECT_THAT(splitCompletedItems("- 1. 改标题\n* 换图\n。。\n\n  - 2、发布 "), ElementsAre("改标题", "换图", "发布"));
  struct Row {
    std::string text;
    size_t n;
    std::string want;
  };
  // The n newest items stay and the others become a count. With 5 already folded, four items and n
  // = 3, one more folds and the line says 6. A single item is written without a bullet.
  const std::vector<Row> rows = {
      {"a\nb\nc\nd", 3, "已完成前序 1 项改动\n- b\n- c\n- d"},
      {"- a\n- b", 3, "- a\n- b"},
      {"- a", 3, "a"},
      {" 。 ", 3, "。"},
      {"a\nb\nc\nd\ne", 2, "已完成前序 3 项改动\n- d\n- e"},
      // A fold line counts the items it stands for, so a summary folded
      // again (every reply rewrites it) keeps its number.
      {"已完成前序 5 项改动\n- b\n- c\n- d", 3, "已完成前序 5 项改动\n- b\n- c\n- d"},
      {"已完成前序 5 项改动\n- b\n- c\n- d\n- e", 3, "已完成前序 6 项改动\n- c\n- d\n- e"},
      {"已完成前序2项改动\n- b", 3, "已完成前序 2 项改动\n- b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(FoldCompletedItems(r.text, r.n), r.want);
  }
}

TEST(AppendCompletedItem, SlotsPlainAndBlank) {
  State s;
  s.Summary = "[当前目标] 改版\n[已完成项] - a\n- b\n- c\n[约定与待办] 不发布";
  EXPECT_TRUE(AppendCompletedItem(&s, "d"));
  // Four items exceed the three that are kept, so a becomes the count of 1.
  EXPECT_EQ(s.Summary, "[当前目标] 改版\n[已完成项] 已完成前序 1 项改动\n- b\n- c\n- d\n[约定与待办] 不发布");
  EXPECT_TRUE(AppendCompletedItem(&s, "e"));
  // The count line stands for one item and b joins it, which makes 2.
  EXPECT_EQ(s.Summary, "[当前目标] 改版\n[已完成项] 已完成前序 2 项改动\n- c\n- d\n- e\n[约定与待办] 不发布");
  // A reply that writes the summary back as it is keeps the count.
  const std::string before = s.Summary;
  // The rewritten summary goes through parsing and folding again, so a count line read as an
  // ordinary item would change the number.
  EXPECT_TRUE(KeepSummary(&s, "好了\n----对话摘要----\n" + before).kept);
  EXPECT_EQ(s.Summary, before);

  State blankSummary;
  EXPECT_TRUE(AppendCompletedItem(&blankSummary, "写了首页"));
  EXPECT_EQ(blankSummary.Summary, "[已完成项] 写了首页");
  EXPECT_TRUE(AppendCompletedItem(&blankSummary, "写了关于页"));
  // The first item gets its bullet once a second one arrives.
  EXPECT_EQ(blankSummary.Summary, "[已完成项] - 写了首页\n- 写了关于页");

  State plain;
  plain.Summary = "用户在做改版";
  EXPECT_TRUE(AppendCompletedItem(&plain, "写了首页"));
  // A summary without slots stays plain text, and the item is added behind a separator.
  EXPECT_EQ(plain.Summary, "用户在做改版；已完成: 写了首页");

  State full;
  full.Summary = std::string(799, 'x');
  EXPECT_TRUE(AppendCompletedItem(&full, "yy"));
  // The newest item stays; the text before it gives way.
  EXPECT_EQ(full.Summary, std::string(791, 'x') + "…；已完成: yy");
  EXPECT_EQ(core::text::count(full.Summary), 800u);

  // A blank item or a null state changes nothing and returns false.
  EXPECT_FALSE(AppendCompletedItem(&plain, "  "));
  EXPECT_FALSE(AppendCompletedItem(nullptr, "x"));
}

// A summary at its limit used to be cut after the new item was added, so
// the item was cut away again. Older items fold into the count first, down
// to the newest alone; only then does the text before them give way.
TEST(AppendCompletedItem, SummaryAtTheLimitKeepsTheNewestItem) {
  State slots;
  slots.Summary = "[当前目标] " + std::string(790, 'g') + "\n[已完成项] - a\n- b\n- c";
  EXPECT_TRUE(AppendCompletedItem(&slots, "d"));
  // The label takes 7 characters, the goal 769 and its ellipsis 1. The line break, second label,
  // count line, line break and item take 1 + 7 + 11 + 1 + 3, which makes 800 in total.
  EXPECT_EQ(slots.Summary, "[当前目标] " + std::string(769, 'g') + "…\n[已完成项] 已完成前序 3 项改动\n- d");

  // Folding alone makes room when the goal is short enough.
  State folds;
  folds.Summary = "[当前目标] " + std::string(740, 'g') + "\n[已完成项] - aaaaaaaaaa\n- bbbbbbbbbb\n- cccccccccc";
  EXPECT_TRUE(AppendCompletedItem(&folds, "dddddddddd"));
  // With three items kept the text would have 805 characters. Folding one more brings it to 792,
  // so the goal stays whole.
  EXPECT_EQ(folds.Summary,
            "[当前目标] " + std::string(740, 'g') + "\n[已完成项] 已完成前序 2 项改动\n- cccccccccc\n- dddddddddd");

  State sheet;
  sheet.Summary = "----会话交接单----\n目标：" + std::string(790, 'g') + "\n已完成：无\n关键标识：无";
  EXPECT_TRUE(AppendCompletedItem(&sheet, "首页"));
  // Both the goal and the lines after the new item give way. Up to 首页 the text counts 14 + 3 + 776
  // + 1 + 6 = 800 characters, and the closing ellipsis comes on top.
  EXPECT_EQ(sheet.Summary, "----会话交接单----\n目标：" + std::string(775, 'g') + "…\n已完成：首页…");
}

// After a rollover the summary is a hand-off sheet. Its "已完成：" line is
// no slot label: read as one, it swallowed the rest of the sheet, and the
// first finished item left only "[已完成项] 已完成前序 6 项改动" and three
// lines, losing the goal, the open work and the user's constraints.
TEST(AppendCompletedItem, HandoffSheetKeepsItsLines) {
  const std::string sheet =
      "----会话交接单----\n目标：改版首页\n已完成：标题改好\n关键标识：无\n未完成：不要发布\n用户约定：不发布\n"
      "进度 工件/chat/w-1/进度.md\n断点 工件/chat/w-1/断点.md";
  // Guards the cause: a sheet must not be read as slots, although one of its lines begins like a
  // slot label.
  EXPECT_EQ(ParseSummarySlots(sheet), std::nullopt);

  State s;
  s.Summary = sheet;
  EXPECT_TRUE(AppendCompletedItem(&s, "导航改好"));
  // The item joins the existing line after a ；, and the lines around it do not change.
  EXPECT_EQ(s.Summary,
            "----会话交接单----\n目标：改版首页\n已完成：标题改好；导航改好\n关键标识：无\n未完成：不要发布\n"
            "用户约定：不发布\n进度 工件/chat/w-1/进度.md\n断点 工件/chat/w-1/断点.md");

  State fresh;
  fresh.Summary = "----会话交接单----\n目标：改版\n已完成：无\n关键标识：无\n未完成：无\n用户约定：无";
  EXPECT_TRUE(AppendCompletedItem(&fresh, "首页"));
  // 无 is a placeholder for no finished work, so the first item replaces it.
  EXPECT_EQ(fresh.Summary, "----会话交接单----\n目标：改版\n已完成：首页\n关键标识：无\n未完成：无\n用户约定：无");

  // The sheet is the summary until a reply's summary rewrites it; a topic
  // change carries it like any summary without slots.
  State kept;
  kept.Summary = sheet;
  // The old summary has no slots to join, so the plain body replaces the whole sheet.
  EXPECT_EQ(KeepSummary(&kept, "r\n----对话摘要----\n做完了导航"), (KeptSummary{true, false}));
  EXPECT_EQ(kept.Summary, "做完了导航");
  EXPECT_EQ(ResetTopicSummary(sheet, "换个话题", 400), sheet);
}

TEST(KeepSummary, SectionRewritesTheSummary) {
  struct Row {
    std::string name, before, reply, after;
    KeptSummary want;
  };
  // The first flag tells that the reply had a summary section, the second that the text was cut.
  // An empty section or 无 clears the old summary, but a missing section leaves it alone. Plain
  // text is added as a finished item when the old summary has slots, and replaces it otherwise.
  const std::vector<Row> rows = {
      {"no section", "旧", "回复", "旧", {false, false}},
      {"nothing", "旧", "回复\n----对话摘要----\n无", "", {true, false}},
      {"empty", "旧", "回复\n----对话摘要----\n----话题----\n接着", "", {true, false}},
      {"slots", "旧", "r\n----对话摘要----\n当前目标：改版\n已完成：\n1. a\n2. b\n3. c\n4. d",
       "[当前目标] 改版\n[已完成项] 已完成前序 1 项改动\n- b\n- c\n- d", {true, false}},
      {"plain body joins the slots", "[当前目标] 改版\n[已完成项] a", "r\n----对话摘要----\n写了首页",
       "[当前目标] 改版\n[已完成项] - a\n- 写了首页", {true, false}},
      {"plain body over a plain summary", "旧", "r\n----对话摘要----\n新的摘要", "新的摘要", {true, false}},
      {"cut", "", "r\n----对话摘要----\n" + std::string(801, 'z'), std::string(800, 'z') + "…", {true, true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    State s;
    s.Summary = r.before;
    EXPECT_EQ(KeepSummary(&s, r.reply), r.want);
    EXPECT_EQ(s.Summary, r.after);
  }
  // With a null state nothing can be stored, so both flags stay false although the section exists.
  EXPECT_EQ(KeepSummary(nullptr, "r\n----对话摘要----\n无"), KeptSummary{});
}

TEST(ResetTopicSummary, DropsFinishedItems) {
  // The goal and the agreements outlive a topic change, while the finished items belong to the old
  // topic.
  EXPECT_EQ(ResetTopicSummary("[当前目标] 改版\n[已完成项] a\n[约定与待办] 不发布", "", 400),
            "[当前目标] 改版\n[约定与待办] 不发布");
  // Over the limit: only the goal is cut, to half the limit.
  EXPECT_EQ(ResetTopicSummary("[当前目标] " + std::string(30, 'g') + "\n[约定与待办] " + std::string(30, 'a'), "", 40),
            "[当前目标] " + std::string(20, 'g') + "…\n[约定与待办] " + std::string(30, 'a'));
  // A plain summary has no slots to choose from, so it is kept and the user's text is not used.
  EXPECT_EQ(ResetTopicSummary(" 普通摘要 ", "用户", 400), "普通摘要");
  EXPECT_EQ(ResetTopicSummary(std::string(401, 's'), "", 400), std::string(400, 's') + "…");
  // With an empty summary the user's own message becomes the new one, cut at the same limit.
  EXPECT_EQ(ResetTopicSummary("", std::string(500, 'u'), 400), std::string(400, 'u') + "…");
  // References are made readable first, so the summary does not carry raw markup.
  EXPECT_EQ(ResetTopicSummary(" ", " 看 [[ref:网页/a.html|a]] ", 400), "看 [文件 a 网页/a.html]");
}

TEST(ReplyReaders, FactsTopicVerdict) {
  // Mixes lines that are no facts, namely 无, a file path and a text of 201 characters, with two
  // facts in different notations and a further plain line.
  const std::string facts =
      "r\n----提取事实----\n无\n事实：1. 品牌叫花语\n- 网页/产品/列表.html\n* " + std::string(201, 'f') +
      "\n事实##主色是绿色\n第三条不要\n";
  // Labels, list numbers and marks are removed from the facts. After two have been taken, the
  // plain line at the end is left out.
  EXPECT_THAT(ReplyFacts(facts), ElementsAre("品牌叫花语", "主色是绿色"));
  EXPECT_THAT(ReplyFacts("r\n----提取事实----\nNone"), IsEmpty());
  // A line with slashes or a file extension counts as a path, even without Chinese text.
  EXPECT_THAT(ReplyFacts("r\n----提取事实----\n- a/b/c\n- x.md"), IsEmpty());
  EXPECT_THAT(ReplyFacts("r"), IsEmpty());

  // 新话题 anywhere in the section wins over 接着, so the order of the two checks matters.
  EXPECT_EQ(ReplyTopic("r\n----话题----\n接着上次，不是新话题"), "新话题");
  EXPECT_EQ(ReplyTopic("r\n----话题----\n接着做首页"), "接着");
  // Other wording is kept as the topic itself, trimmed.
  EXPECT_EQ(ReplyTopic("r\n----话题----\n 换肤 "), "换肤");
  EXPECT_EQ(ReplyTopic("r\n----话题----\n"), std::nullopt);
  EXPECT_TRUE(FreshTopic("r\n----话题----\n新话题"));
  EXPECT_FALSE(FreshTopic("r"));
  State s;
  KeepLastTopic(&s, "r\n----话题----\n接着");
  EXPECT_EQ(s.Constraints.LastTopic, "接着");
  // A reply without a topic section must not erase the topic noted before.
  KeepLastTopic(&s, "r");
  EXPECT_EQ(s.Constraints.LastTopic, "接着");

  // 否定 is checked before 认可, since a rejection may mention both words. The second flag tells
  // whether a verdict was found at all.
  EXPECT_EQ(Verdict("r\n----上一轮做法----\n否定，不该认可"), (VerdictResult{false, true}));
  EXPECT_EQ(Verdict("r\n----上一轮做法----\n认可"), (VerdictResult{true, true}));
  EXPECT_EQ(Verdict("r\n----上一轮做法----\n不确定"), (VerdictResult{false, false}));
  // A verdict in the reply outranks the user's words.
  EXPECT_FALSE(Approved("r\n----上一轮做法----\n否定", "很好"));
  // Without a verdict section the user's own message decides.
  EXPECT_TRUE(Approved("r", "很好"));
  EXPECT_FALSE(Approved("r", "不对，改回去"));
}

TEST(ReplyShape, PlanBudgetAndBrief) {
  EXPECT_TRUE(PlanShaped("第一步：备份"));
  // Length alone is enough: 301 characters count as a plan, 300 do not.
  EXPECT_TRUE(PlanShaped(std::string(301, 'p')));
  EXPECT_FALSE(PlanShaped(std::string(300, 'p')));
  EXPECT_FALSE(PlanShaped(" "));

  // After trimming, 200 characters fit and come back whole. The second value is true here, and
  // false for the same text when the argument is true.
  EXPECT_EQ(ClipUserReply(" " + std::string(200, 'r') + " ", false), std::make_pair(std::string(200, 'r'), true));
  EXPECT_EQ(ClipUserReply(std::string(200, 'r'), true), std::make_pair(std::string(200, 'r'), false));
  EXPECT_EQ(ClipUserReply("", true), std::make_pair(std::string(), false));

  const std::string sentence = std::string(19, 's') + "。";
  const std::string result = std::string(229, 'h') + "。" + sentence;  // 250 characters
  // The last sentence has 20 characters and stays whole after a head of 180 characters.
  EXPECT_EQ(ChildResultBrief(result), std::string(180, 'h') + "…\n" + sentence);
  const std::string longLast = std::string(100, 'h') + "。" + std::string(150, 'l');
  // A last sentence of 150 characters is also kept whole, and the head shrinks to 40.
  EXPECT_EQ(ChildResultBrief(longLast), std::string(40, 'h') + "…\n" + std::string(150, 'l'));
  // Sections are removed before the length is looked at, and a short result gets no ellipsis.
  EXPECT_EQ(ChildResultBrief(" 短结果 \n----话题----\n接着"), "短结果");

  // The search starts at the last line that is not blank, and a run of end marks such as ？！ stays
  // with its sentence.
  EXPECT_EQ(lastSentence("第一句。第二句！\n\n最后一行。真的最后？！\n  "), "真的最后？！");
  EXPECT_EQ(lastSentence("只有一句。"), "只有一句。");
  EXPECT_EQ(lastSentence("没有句号"), "没有句号");
  EXPECT_EQ(lastSentence(" \n "), "");
}

}  // namespace
}  // namespace tevako::kernel::dialogue
