/*
 * Checks how a message history is brought inside a model's token budget, from mild steps to
 * drastic ones. clipSystem shortens a long system text around its known blocks, shrinkMessage
 * swaps long bodies for a placeholder, fitToWindow combines such steps under the role budget, and
 * emergencyFit keeps the system text and the tail and adds a closing request. The expected numbers
 * count one token for each 字 and two more for each message, so a case can be worked out by hand.
 */
#include "kernel/guard/fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "history.h"
#include "kernel/llm/window.h"

namespace tevako::kernel::guard {
namespace {

using namespace testing;  // the history builders
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Json = core::json::OrderedJson;

// A public-service endpoint whose role budget is `window` − 768.
llm::Remote remoteWithWindow(int window) {
  llm::Remote r;
  r.MaxContext = window;
  return r;
}

// `chars` counts characters, not bytes: 字 counts as one although UTF-8 stores it in three. The
// tests compare whole messages, so this wording has to match the real placeholder exactly.
std::string omitted(size_t chars) {
  return "（已省略 " + std::to_string(chars) + " 字；上下文已接近模型窗口。需要原文请重新 readfile）";
}

TEST(ClipSystem, KeepsTheCapabilityAndExperienceBlocks) {
  std::string head = Han(17000);
  std::string section = "\n\n# 当前能力" + Han(3000 - 8);  // 3000 characters with the blank line
  // The block survives whole and the head pays for it: 8000 − 3000 leaves 5000 characters. The "…"
  // comes on top of the limit.
  EXPECT_EQ(clipSystem(head + section, 8000), Han(5000) + "…" + section);

  std::string longSection = "\n\n可参考经验（" + Han(6000 - 8);
  // At 6000 characters the block exceeds half the limit, so it is cut to 4000 and the head gets
  // the other 4000.
  EXPECT_EQ(clipSystem(Han(14000) + longSection, 8000),
            Han(4000) + "…" + core::text::cut(longSection, 4000));

  EXPECT_EQ(clipSystem(Han(9000), 8000), Han(8000) + "…") << "no block: the whole text is cut";
  EXPECT_EQ(clipSystem(Han(8000) + "\n\n# 当前能力", 9000), Han(8000) + "\n\n# 当前能力") << "within the limit";
  EXPECT_EQ(clipSystem("前言\n# 当前能力" + Han(100), 10), core::text::cut("前言\n# 当前能力" + Han(100), 10))
      << "a heading without a blank line before it is not a block";
}

TEST(ShrinkMessage, LongContentsAndArguments) {
  // 400 characters is the first length to be replaced. At 399 the result is an empty optional,
  // which means there is nothing to shrink.
  EXPECT_FALSE(shrinkMessage(User(Han(399))));
  EXPECT_EQ(shrinkMessage(User(Han(400)))->content, omitted(400));

  Message calls = agentfw::assistantMessage(
      "想一想", {agentfw::ToolCall{"c1", "function", "writefile", core::json::write(Json{{"content", Ascii(500)}}), {}},
                 agentfw::ToolCall{"c2", "function", "replacenode", core::json::write(Json{{"html", Ascii(500)}}), {}},
                 agentfw::ToolCall{"c3", "function", "readfile", R"({"path":"a"})", {}}});
  auto s = shrinkMessage(calls);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->content, "想一想");
  EXPECT_EQ(s->toolCalls[0].arguments, R"({"_omit":"上下文已接近模型窗口，函数参数略"})");
  EXPECT_EQ(s->toolCalls[1], calls.toolCalls[1]) << "replacenode keeps its arguments";
  EXPECT_EQ(s->toolCalls[2], calls.toolCalls[2]);
}

TEST(FitToWindow, WithinBudgetComesBackUntouched) {
  std::vector<Message> list = {Sys("规则"), User(Han(1000)), Say(Han(1000))};
  // 8000 − 768 = 7232 tokens are allowed and 4 + 1002 + 1002 = 2008 are used, so even bodies over
  // 400 characters stay.
  Fitted f = fitToWindow(list, {}, remoteWithWindow(8000));
  EXPECT_FALSE(f.fitted);
  EXPECT_EQ(f.messages, list);
}

TEST(FitToWindow, ClippingAloneStillCountsAsFitted) {
  std::vector<Message> list = {Sys(Han(20000)), User("改首页"), Say("好")};
  Fitted f = fitToWindow(list, {}, remoteWithWindow(12000));  // budget 11232
  EXPECT_TRUE(f.fitted);
  EXPECT_EQ(f.messages[0].content, Han(8192) + "…");
  EXPECT_EQ(f.messages[1], list[1]);
  EXPECT_EQ(f.messages[2], list[2]);
}

TEST(FitToWindow, LocalModelsAreFittedToTheCap) {
  llm::Remote local;
  local.BaseURL = "http://127.0.0.1:8000/v1";
  local.MaxContext = 1'000'000;
  // Without this precondition the test could pass on the role budget alone and say nothing about
  // the cap.
  ASSERT_GT(local.RolePromptBudget(), kFitBudgetCap);
  std::vector<Message> list;
  for (int i = 0; i < 14; ++i) list.push_back(Say(Han(5000)));
  Fitted f = fitToWindow(list, {}, local);
  EXPECT_TRUE(f.fitted);
  EXPECT_LE(llm::EstimateTokens(f.messages, {}), kFitBudgetCap);
  EXPECT_EQ(f.messages[0].content, omitted(5000));
  EXPECT_EQ(f.messages[13], list[13]) << "only as many as needed, oldest first";
}

TEST(FitToWindow, ShrinksOldestFirstSparingIdentifierListsThenCutsTheNewest) {
  std::string cards = "文件卡片 工件/chat/w-1/t1/总结.md\n" + Han(2000);
  std::vector<Message> list = {Sys("规则"), User(Han(2000)), User(cards), Say(Han(2000)), User(Han(2000))};
  // Budget 4232: shrinking the task, then the reply, is enough.
  Fitted f = fitToWindow(list, {}, remoteWithWindow(5000));
  ASSERT_TRUE(f.fitted);
  // The listing in list[2] is older than the reply yet is passed over at first, because shrinking
  // two plain messages already gets under 4232.
  EXPECT_THAT(f.messages, ElementsAre(list[0], User(omitted(2000)), list[2], Say(omitted(2000)), list[4]));

  // Budget 1024: the listing goes in the second pass, and the newest too.
  f = fitToWindow(list, {}, remoteWithWindow(1500));
  // 1500 − 768 would give 732, so the 1024 used here is a floor under the role budget.
  EXPECT_THAT(f.messages, ElementsAre(list[0], User(omitted(2000)), User(omitted(core::text::count(cards))),
                                      Say(omitted(2000)), User(omitted(2000))));

  // System texts are never shrunk: a newest message too short to shrink is
  // cut to what they leave of the budget, but never below 200 characters.
  f = fitToWindow({Sys(Han(700)), User(Han(390))}, {}, remoteWithWindow(1500));
  // The system text costs 700 + 2 tokens and the user message 2 of its own, which leaves 320
  // characters. At 390 the body is below the 400 needed for a placeholder.
  EXPECT_THAT(f.messages, ElementsAre(Sys(Han(700)), User(Han(1024 - 702 - 2) + "…")));
  f = fitToWindow({Sys(Han(3000)), User(Han(390))}, {}, remoteWithWindow(1500));
  // The system text alone exceeds 1024, so the remainder is negative and the minimum of 200
  // applies, even though the list stays over budget.
  EXPECT_THAT(f.messages, ElementsAre(Sys(Han(3000)), User(Han(200) + "…")));
}

TEST(EmergencyFit, KeepsTheSystemTextAndTheLastRound) {
  Message sys = Sys("规则");
  Message user = User("改首页");
  Message calls = agentfw::assistantMessage(
      "", {agentfw::ToolCall{"c1", "function", "readfile", R"({"path":"a"})", {}},
           agentfw::ToolCall{"c2", "function", "readfile", R"({"path":"b"})", {}}});
  Message t1 = Result("c1", "readfile", "A");
  Message t2 = Result("c2", "readfile", "B");
  std::string childClose = "本段材料过长，已丢掉更早的工具往返。请只根据剩下的内容收尾：做完了什么、没做完什么。用 JSON 交回上一层，不要再调工具。";
  std::string userClose = "本段材料过长，已丢掉更早的对话。请直接根据剩下的内容回答用户，不要调工具，不要让用户新开对话。";

  // The user's request is dropped although it would fit, while the call and both results stay
  // together. The flag picks the closing text: false addresses a child agent, true the agent that
  // talks to the user.
  EXPECT_THAT(emergencyFit({sys, user, calls, t1, t2}, false, remoteWithWindow(8000)),
              ElementsAre(sys, calls, t1, t2, User(childClose)));
  EXPECT_THAT(emergencyFit({sys, t1, t2, calls}, true, remoteWithWindow(8000)),
              ElementsAre(sys, calls, User(userClose)))
      << "the kept part never starts with a tool result";

  Message bigResult = Result("c2", "readfile", Han(3000));
  // Keeping the call with t1 alone would leave c2 without an answer, and chat APIs commonly reject
  // such a history.
  EXPECT_THAT(emergencyFit({sys, user, calls, t1, bigResult}, false, remoteWithWindow(1800)),
              ElementsAre(sys, User(childClose)))
      << "over the budget the call goes with its results";

  Message longSys = Sys(Han(5000));
  longSys.toolCalls = calls.toolCalls;
  std::vector<Message> cut = emergencyFit({longSys, User(Han(3000))}, true, remoteWithWindow(1800));
  ASSERT_EQ(cut.size(), 3u);
  // The system text is cut to 1200 characters and loses its tool calls, since no results follow
  // them. The third message is the closing request.
  EXPECT_EQ(cut[0].content, Han(1200) + "…");
  EXPECT_TRUE(cut[0].toolCalls.empty());
  EXPECT_EQ(cut[1].content, Han(800) + "…") << "the one kept message is cut last";

  // The whole window counts here, not the role budget capped at 65536.
  Message big = User(Han(70000));
  EXPECT_THAT(emergencyFit({sys, big, Say("好")}, true, remoteWithWindow(200000)),
              ElementsAre(sys, big, Say("好"), User(userClose)));
}

}  // namespace
}  // namespace tevako::kernel::guard
