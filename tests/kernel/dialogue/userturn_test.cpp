/*
 * Checks how the text of a user's turn is judged: what kind of command it is, whether it answers
 * an open question, continues or approves work, or leaves the current topic. Most tests are tables
 * of sample sentences with the expected verdict. Many of the functions take the site folder, hence
 * the fixture, while others work on the texts alone. The topic tests also depend on the State and
 * on stored chat rows, because a shift is judged against open work, the plan, the summary and
 * recent rounds.
 */
#include "kernel/dialogue/userturn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/text/intent.h"
#include "../memory/site_helpers.h"
#include "../work/work_helpers.h"

namespace tevako::kernel::dialogue {

using namespace text;
using namespace work;

namespace {

using testing::item;
using testing::listOf;

// Adds nothing to the base fixture; it names the suite and lends it the temporary site and the
// chat() helper.
class UserTurnTest : public testing::SiteTest {};

// The open question in both tables below. It offers lettered options, so that a bare "B" can be an
// answer.
constexpr std::string_view kChoice = "请选择方案：A. 红色 B. 蓝色";

// The rows fix which verdict wins when several could apply. Blank text beats everything, and
// cancelling or continuing beats answering the open question. 继续 needs open work to count as
// continuing, and 好 needs a question to count as an answer.
TEST_F(UserTurnTest, ClassifyIntent) {
  struct Row {
    std::string text, question;
    bool open, shifted;
    IntentResult want;
  };
  // Confidence separates the kinds of ordinary command: 0.2 for blank text, 0.4 for a bare 好 or 继续
  // with nothing to refer to, 0.7 for a clear request and 0.5 for the rest.
  const IntentResult normal02{"NORMAL_COMMAND", 0.2f}, normal04{"NORMAL_COMMAND", 0.4f},
      normal05{"NORMAL_COMMAND", 0.5f}, normal07{"NORMAL_COMMAND", 0.7f}, reject{"REJECT_PLAN", 0.8f},
      shift{"TOPIC_SHIFT", 0.7f}, cont{"CONTINUE_WORK", 0.85f}, answer{"ANSWER_CHOICE", 0.9f};
  // A std::string copy, because a string_view does not convert implicitly to the string member of
  // Row.
  const std::string q(kChoice);
  const std::vector<Row> rows = {
      {"", "", false, false, normal02},
      {" \n ", q, true, true, normal02},
      {"取消待办", q, true, false, reject},
      {"不要取消待办", "", false, false, normal05},
      {"工具用错了，重来", "", false, false, reject},
      {"清空对话", q, true, false, shift},
      {"随便聊聊", "", true, true, shift},
      {"继续", "", true, false, cont},
      {"继续！", q, true, false, cont},  // the lexicon trims sentence marks
      {"继续", "", false, false, normal04},
      {"B", q, false, false, answer},
      {"好的！", q, false, false, answer},
      {"OK", q, false, false, answer},
      {"第2个", q, false, false, answer},
      {"选第一个方案", q, false, false, answer},
      {"帮我新建一个页面", q, false, false, normal07},
      {"我再想想", q, false, false, normal05},
      {"好", "", false, false, normal04},
      {"好的呀", "", false, false, normal05},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const IntentResult got = ClassifyIntent(site(), r.text, r.question, r.open, r.shifted);
    EXPECT_EQ(got.Type, r.want.Type);
    EXPECT_FLOAT_EQ(got.Confidence, r.want.Confidence);
  }
}

// The expected pair says whether the text answers the question and whether that is certain.
// {false, true} is therefore a definite no, while {false, false} leaves the matter undecided.
TEST(AnswerHint, SureAndUnsure) {
  struct Row {
    std::string question, answer;
    AnswerGuess want;
  };
  const std::string q(kChoice);
  // Used where an unclear reply is a definite no instead of undecided; a plain 好 is still a sure
  // answer to a question this long.
  const std::string longQ(241, 'q');
  const std::vector<Row> rows = {
      {q, "超时未选，按推荐", {false, true}},
      {"", "好", {false, false}},
      {q, "", {false, false}},
      {q, "不要", {true, true}},
      {q, "  是的。 ", {true, true}},
      {q, "方案B", {true, true}},
      {q, "选三", {true, true}},
      {q, "选第三个吧", {true, true}},
      {q, "就第二个", {true, true}},
      {q, "12", {true, true}},
      {q, "第3个选项", {false, false}},
      {q, "帮我换成绿色", {false, false}},
      {longQ, "我再想想", {false, true}},
      {longQ, "好", {true, true}},
      {"要蓝色吗", "要蓝色的", {true, true}},
      {"先说明：\n要蓝色吗", "要蓝色的", {true, true}},  // matched by one of the lines
      {"请选择颜色：红色还是蓝色", "蓝色吧", {false, false}},
  };
  for (const Row& r : rows) {
    // Shortens the long question in failure messages. The cut counts bytes and may split a
    // character, which affects nothing but the label; position 0 is valid for the empty question
    // too.
    SCOPED_TRACE(r.question.substr(0, 30) + " / " + r.answer);
    EXPECT_EQ(AnswerHint(r.question, r.answer), r.want);
  }
}

TEST_F(UserTurnTest, ContinueApproveAndCorrect) {
  EXPECT_TRUE(ContinueIntent(site(), " 继续 "));
  EXPECT_FALSE(ContinueIntent(site(), "[[ref:snippet:x|y]]继续"));  // the reference stays as words
  EXPECT_TRUE(ContinueLike(site(), "继续"));
  EXPECT_TRUE(ContinueLike(site(), "一次性写完吧"));
  EXPECT_FALSE(ContinueLike(site(), "好的"));
  EXPECT_FALSE(ContinueLike("", ""));

  // The last argument makes 继续 count, whereas 发布吧 is an order to act without it. A text that opens
  // with 先看看 holds back even when the argument is true.
  EXPECT_TRUE(ExecuteOrContinue(site(), "发布吧", false));
  EXPECT_FALSE(ExecuteOrContinue(site(), "继续", false));
  EXPECT_TRUE(ExecuteOrContinue(site(), "继续", true));
  EXPECT_FALSE(ExecuteOrContinue(site(), "先看看，走完再说", true));

  // Approval needs mention of the scheme or a word to go on; a mere 好的 is too weak, and 先别做
  // overrides the mention of the scheme.
  EXPECT_TRUE(ApproveSchemeIntent(site(), "按方案来"));
  EXPECT_TRUE(ApproveSchemeIntent(site(), "继续"));
  EXPECT_FALSE(ApproveSchemeIntent(site(), "先别做，按方案"));
  EXPECT_FALSE(ApproveSchemeIntent(site(), "好的"));

  // A correction is narrower than a negation: 不对 negates but does not name something that was done
  // wrongly.
  EXPECT_TRUE(CorrectionIntent("用错了API"));
  EXPECT_FALSE(CorrectionIntent("不对"));
  EXPECT_TRUE(Negated("不对"));
  EXPECT_TRUE(Negated("纠正一下"));
  EXPECT_FALSE(Negated("很好"));
}

TEST_F(UserTurnTest, ClearChatCarryKeepsRunAndConstraints) {
  chat("user", R"({"text":"a"})");
  chat("agent", R"({"reply":"b"})");
  State s;
  s.LastUser = s.LastReply = s.LastAgent = s.PendingQuestion = s.Summary = "x";
  s.PendingPlan = s.PendingExperience = s.PendingWork = s.WorkID = "x";
  s.CheckpointID = "turn";
  s.InterruptID = "i";
  s.AskCalls = "[]";
  s.Known = "画像";
  s.GuideOn = true;
  s.Constraints.NoPublish = true;
  s.SessionID = "chat-1";
  s.ResumeWork = "w-0";
  s.ResumeInject = true;
  // Copied before clearing, so a field not listed below has to come through unchanged, among them
  // the interrupted run, the portrait and the constraints.
  State want = s;
  want.LastUser = want.LastReply = want.LastAgent = want.PendingQuestion = want.Summary = "";
  want.PendingPlan = want.PendingExperience = want.PendingWork = want.WorkID = "";
  // Two chat rows are stored, so the cut moves past both and later turns no longer see them as
  // context.
  want.TopicCut = 2;
  ClearChatCarry(&s, site());
  EXPECT_EQ(s, want);
  ClearChatCarry(nullptr, site());  // nothing to clear
  State other;
  other.TopicCut = 5;
  ClearChatCarry(&other, "");
  // Without a site there are no rows to count, so the old cut of 5 goes back to 0.
  EXPECT_EQ(other.TopicCut, 0);
}

TEST_F(UserTurnTest, TopicShift) {
  State work;
  WorkItem about = item("t1", "", {}, "网页/about.html");
  about.What = "改 网页/about.html 的电话";
  work.PendingWork = listOf({about, item("t0", "done", {}, "网页/old.html")}).Encode();
  // The finished item's file is missing from the text, so naming it again would not count as
  // staying with the open work.
  EXPECT_EQ(activeWorkTargetBlob(site(), work), "改 网页/about.html 的电话\n\n网页/about.html\n");

  State topic;
  topic.Constraints.LastTopic = "新话题";
  State resumed = topic;
  resumed.ResumeInject = true;

  struct Row {
    std::string name, text;
    const State* state;
    bool want;
  };
  const State empty;
  // The first row has 7 characters and is too short to judge, even though the last reply asked for
  // a new topic. That request also gives way when the text refers back, asks about progress, or a
  // continued list is being injected.
  const std::vector<Row> rows = {
      {"seven characters", "帮我做个新页面", &topic, false},
      {"reply asked for a new topic", "帮我做一个新的活动页面吧", &topic, true},
      {"but the text refers back", "继续刚才那个活动页面的修改", &topic, false},
      {"continued list being injected", "帮我做一个新的活动页面吧", &resumed, false},
      {"progress question", "现在做到哪一步了呀大概", &topic, false},
      {"another file than the open work", "把 网页/contact.html 的电话改成新号码", &work, true},
      {"the open work's file", "把 网页/about.html 的电话改成新号码", &work, false},
      {"no rounds and no plan", "帮我查一下上个月的订单数量", &empty, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(TopicShift(site(), r.text, *r.state), r.want);
  }
  EXPECT_TRUE(ConflictsWithActiveWork(site(), "把 网页/contact.html 的电话改成新号码", work));
  // Saying 继续 rules out a conflict even though the file differs from the open one.
  EXPECT_FALSE(ConflictsWithActiveWork(site(), "继续 网页/contact.html", work));
  EXPECT_FALSE(ConflictsWithActiveWork(site(), "把 网页/contact.html 改好", empty));
}

// Without a file or a stated new topic, the text is compared by its characters with the recent
// context. The first text shares 首页 and 标题 with the stored rounds, while the question about orders
// has next to nothing in common with them.
TEST_F(UserTurnTest, TopicShiftByCharacters) {
  chat("user", R"({"text":"首页的标题改成红色"})");
  chat("agent", R"({"reply":"已把首页标题改成红色"})");
  const State s;
  EXPECT_FALSE(TopicShift(site(), "把首页标题再改大一点儿", s));
  EXPECT_TRUE(TopicShift(site(), "帮我查一下上个月的订单数量", s));
  EXPECT_TRUE(topicShiftByFreq(site(), "帮我查一下上个月的订单数量", s));

  // Rows before the topic cut are out of the context; the summary and the
  // plan still count.
  State cut;
  // Leaves out both stored rows. With no context left there is nothing to shift from, so the
  // verdict is false until a plan is set.
  cut.TopicCut = 2;
  EXPECT_FALSE(topicShiftByFreq(site(), "帮我查一下上个月的订单数量", cut));
  cut.PendingPlan = "1. 改版首页\n2. 出报表";
  EXPECT_TRUE(topicShiftByFreq(site(), "帮我查一下上个月的订单数量", cut));
  // Shares 上个月的订单数量 with the text, which is enough to stay on topic although the plan is about
  // something else.
  cut.Summary = "目标：查询上个月的订单数量";
  EXPECT_FALSE(topicShiftByFreq(site(), "帮我查一下上个月的订单数量", cut));
}

// A text belongs to a scheme when it refers back to it or is similar enough. Differing targets
// overrule similarity: the a.html and b.html texts differ by one letter and still do not match.
TEST(SchemeContext, TargetsAndSimilarity) {
  struct Row {
    std::string scheme, text;
    bool want;
  };
  const std::vector<Row> rows = {
      {"首页改成红色", "刚才的方案不错", true},
      {"1. 首页改成红色\n2. 加上联系方式", "首页改成红色就行", true},
      {"改 网页/a.html 的颜色", "改 网页/b.html 的颜色", false},
      {"改 网页/a.html 的颜色", "改 网页/A.HTML 的颜色", true},  // targets compare in lower case
      {"首页改成红色", "我们聊聊天气吧", false},
      {"", "首页", false},
      {"首页", " ", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(MatchesSchemeContext(r.scheme, r.text), r.want);
  }
  // One target unknown to the scheme is enough for a conflict, even when another is shared; naming
  // the same target in other words is none.
  EXPECT_TRUE(targetConflict("改 a.html", "改 a.html 和 b.html"));
  EXPECT_FALSE(targetConflict("改 a.html", "a.html 再改"));
  EXPECT_FALSE(targetConflict("", ""));
  // Targets are trimmed, backslashes count as slashes and letter case is ignored. A blank target
  // overlaps with nothing, although an empty text would be found in any string.
  EXPECT_TRUE(anyTargetOverlap({" 网页\\A.html "}, "看看 网页/a.HTML"));
  EXPECT_FALSE(anyTargetOverlap({" "}, "anything"));
}

}  // namespace
}  // namespace tevako::kernel::dialogue
