// The guide agent's replies split into the user's text, the portrait and
// new facts.
#include "kernel/agent/guide.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// All five sections are filled, so the gap count for this text is 0.
constexpr const char* kPortrait =
    "商业意图采集：卖手工茶具\n受众与语调设定：年轻白领，亲切\n视觉系统规范：米色为主\n技术基准配置：静态站\n"
    "客户其它补充需求：无";

TEST(GuideReply, TheFullLayoutWithNoFacts) {
  std::string reply = std::string("回复客户和引导内容：\n好的，画像已经齐了。\n\n------已经确定信息-----\n") + kPortrait +
                      "\n\n------新的事实-----\n无\n";
  GuideReply r = ParseGuideReply(reply);
  EXPECT_EQ(r.say, "好的，画像已经齐了。");
  EXPECT_EQ(r.known, kPortrait);
  // A lone 无 under the facts heading means that there are none; it is not returned as a fact.
  EXPECT_THAT(r.facts, IsEmpty());
}

TEST(GuideReply, OnlyPrefixesThatStartTheTextAsLeftAreRemoved) {
  // Once the bracketed prefix is gone, a line end stands before the second one, which therefore no
  // longer starts the text and stays. In the last case nothing stands between them, and both go.
  GuideReply r = ParseGuideReply("[回复与追问内容]\n回复客户和引导内容:\n你好\n------已经确定信息-----\n商业意图采集：x");
  EXPECT_EQ(r.say, "回复客户和引导内容:\n你好");
  EXPECT_EQ(ParseGuideReply("回复客户和引导内容:请说说预算\n------已经确定信息-----").say, "请说说预算");
  EXPECT_EQ(ParseGuideReply("[回复与追问内容]回复客户和引导内容:请说\n------已经确定信息-----").say, "请说");
}

TEST(GuideReply, WithoutTheMarkerAllIsSay) {
  // Without the marker nothing is split off: the prefix and the fact head stay in the text, and
  // just the outer blanks go.
  GuideReply r = ParseGuideReply("  回复客户和引导内容：随便聊聊\n事实##1 x \n");
  EXPECT_EQ(r.say, "回复客户和引导内容：随便聊聊\n事实##1 x");
  EXPECT_EQ(r.known, "");
  EXPECT_THAT(r.facts, IsEmpty());
}

TEST(GuideReply, MarkerWithNothingAfter) {
  GuideReply r = ParseGuideReply("你好\n------已经确定信息-----\n  \n");
  EXPECT_EQ(r.say, "你好");
  EXPECT_EQ(r.known, "");
  EXPECT_THAT(r.facts, IsEmpty());
}

TEST(GuideReply, AtMostThreeFacts) {
  GuideReply r = ParseGuideReply(
      "说\n------已经确定信息-----\n画像\n------新的事实-----\n事实##1\n甲\n事实##2\n乙\n事实##3\n丙\n事实##4\n丁\n");
  EXPECT_EQ(r.known, "画像");
  EXPECT_THAT(r.facts, ElementsAre("甲", "乙", "丙"));
}

TEST(GuideReply, FactHeadsOnTheirLineWithEitherColon) {
  // Text behind a head opens the fact, and the lines below join it until the next head. A head may
  // lack its number, and a body of 无 yields no fact.
  GuideFacts f = splitGuideFacts(
      "画像\n------新的事实-----\n事实##1：只接企业订单\n起订 50 件\n包邮\n事实##2: 周末不发货\n事实## 无\n事实##3\n无\n");
  EXPECT_EQ(f.known, "画像");
  EXPECT_THAT(f.facts, ElementsAre("只接企业订单\n起订 50 件\n包邮", "周末不发货"));
}

TEST(GuideReply, TheChoiceBlockStaysOutOfTheLastFact) {
  for (const char* block : {"----需要补充的问题----\n选哪种风格\nA. 简约\n----回复用户内容----\n请选",
                            "----回复用户内容----\n请选"}) {
    SCOPED_TRACE(block);
    GuideFacts f = splitGuideFacts(std::string("画像\n------新的事实-----\n事实##1\n只做批发\n") + block);
    EXPECT_THAT(f.facts, ElementsAre("只做批发"));
  }
  // The cut falls at whichever heading comes first in the text.
  EXPECT_EQ(cutBeforeGuideQuestions("a----回复用户内容----b----需要补充的问题----c"), "a");
  EXPECT_EQ(cutBeforeGuideQuestions("abc"), "abc");
}

TEST(GuideReply, AFactHeadInsideThePortraitEndsIt) {
  // Heads are looked for in the whole text, not just below the facts heading. The first one ends
  // the portrait, and the heading line after it becomes part of that fact.
  GuideFacts f = splitGuideFacts("商业意图采集：茶具\n事实##1 老客户打九折\n------新的事实-----\n事实##2 新品每月上\n");
  EXPECT_EQ(f.known, "商业意图采集：茶具");
  EXPECT_THAT(f.facts, ElementsAre("老客户打九折\n------新的事实-----", "新品每月上"));
}

TEST(GuideReply, TextBeforeTheFirstFactHeadIsIgnored) {
  GuideFacts f = splitGuideFacts("画像\n------新的事实-----\n一些说明\n");
  EXPECT_EQ(f.known, "画像");
  EXPECT_THAT(f.facts, IsEmpty());
}

TEST(GuideGapHint, CountsEmptySections) {
  // An empty portrait lacks all five sections.
  EXPECT_EQ(GuideGapHint(""), "画像当前缺 5 项。空白段越少越精简，空白段越多本轮追问越具体。");
  EXPECT_EQ(GuideGapHint(kPortrait), "画像当前缺 0 项。空白段越少越精简，空白段越多本轮追问越具体。");
}

}  // namespace
}  // namespace tevako::kernel::agent
