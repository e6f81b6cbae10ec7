// The reception agent's instruction: role table, numbered rules, filling.
#include "kernel/agent/reception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/agent/init.h"
#include "kernel/agent/prompts.h"

namespace tevako::kernel::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Splits on every newline and keeps empty pieces: "a\n" gives "a" and "", and an empty text gives
// one empty string. The size checks below therefore also fail when a text gains a trailing
// newline. For the last piece nl is npos, and substr cuts the oversized count at the end of the
// text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t from = 0;;) {
    size_t nl = text.find('\n', from);
    out.push_back(text.substr(from, nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return out;
}

class ReceptionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  // gtest builds a new fixture for each test, so ext_ holds exactly one server while plain_ stays
  // without any.
  void SetUp() override { ext_.MCPServers.push_back({"本机", "http://127.0.0.1:1/mcp", {}}); }

  tool::Env plain_;
  tool::Env ext_;  // an MCP server configured (nothing answers on port 1)
};

TEST_F(ReceptionTest, RoleTableFollowsTheRoleOrder) {
  std::vector<std::string> table = lines(roleTable(&plain_));
  ASSERT_EQ(table.size(), 10u);
  EXPECT_EQ(table[0], "调用 | 角色 | 职责");
  EXPECT_EQ(table[1], "guide | 需求分析 | 补全站点画像，追问用户。回复直接给用户");
  std::vector<std::string> calls;
  // Starts at 1 to skip the header row. The call is what stands before the first space, so "guide
  // | 需求分析 | ..." gives "guide".
  for (size_t i = 1; i < table.size(); ++i) calls.push_back(table[i].substr(0, table[i].find(' ')));
  EXPECT_THAT(calls, ::testing::ElementsAre("guide", "architect", "plan", "local", "api", "paint", "schedule", "check",
                                            "exec"));

  std::vector<std::string> withExt = lines(roleTable(&ext_));
  // One row more than the plain table. It goes in at index 8, between schedule and check, so check
  // and exec each move down by one.
  ASSERT_EQ(withExt.size(), 11u);
  EXPECT_THAT(withExt[7], StartsWith("schedule | "));
  EXPECT_EQ(withExt[8],
            "exttool | 外部工具 | 调用本机挂载的外部工具完成网站文件和后台之外的事，可识别截图。当前可用：MCP：本机（未连上或没有工具）");
  EXPECT_THAT(withExt[9], StartsWith("check | 验收 | "));
  for (const std::string& l : withExt) {
    EXPECT_THAT(l, Not(StartsWith("translate")));
    EXPECT_THAT(l, Not(StartsWith("reception")));
    EXPECT_THAT(l, Not(HasSubstr("| 接待 |")));
  }
}

TEST_F(ReceptionTest, DispatchRulesAreNumberedAroundTheOutsideToolsRule) {
  std::vector<std::string> nine = lines(dispatchRules(false));
  ASSERT_EQ(nine.size(), 9u);
  // The number is part of the rule's text, so index 0 must begin with "1. 若".
  for (size_t i = 0; i < nine.size(); ++i) EXPECT_THAT(nine[i], StartsWith(std::to_string(i + 1) + ". 若"));
  EXPECT_EQ(nine[1],
            "2. 若文件被改坏、内容异常、文件不见了、用户说\"文件坏了\"\"损坏了\"\"不对\"\"恢复一下\"\"还原\"\"丢了\"\"不见了\" → "
            "直接派给 local，request 写明哪个文件、要恢复。local 会用 restorefile 自动从版本库、快照表或历史对话找回最近一份完整内容并写回磁盘。");
  EXPECT_THAT(nine[3], StartsWith("4. 若做法真不清楚"));
  EXPECT_EQ(nine[4],
            "5. 若待确认方案被整份点头，或原话已要求按该方案生成、发布、执行 → 方案原文交给 plan。只认可一部分回到第 4 条。");
  EXPECT_EQ(nine[8],
            "9. 若这句是一件新任务 → 按这句派，不要问插队、继续、放弃或先搁着。旧清单不要自动做完。"
            "用户明确说继续或接着做，才交给 plan 接旧单。若取消这批 → 交给 plan。");
  EXPECT_THAT(dispatchRules(false), Not(HasSubstr("exttool")));

  std::vector<std::string> ten = lines(dispatchRules(true));
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten[2],
            "3. 若要操作本机其它软件、桌面窗口、第三方平台，或角色表里 exttool 那行写到的能力 → 交给 exttool，不要交 architect。"
            "站内页面和文件仍归 local，本站后台数据仍归 api。同一句还要改站内文件或查后台 → 交给 plan。");
  EXPECT_THAT(ten[3], StartsWith("4. 若取数后落盘"));
  EXPECT_THAT(ten[4], StartsWith("5. 若做法真不清楚"));
  // The extra rule at place 3 moves the later ones down, and the reference inside the text has to
  // move too: rule 5 pointing back to 4 becomes rule 6 pointing back to 5.
  EXPECT_THAT(ten[5], HasSubstr("只认可一部分回到第 5 条。"));
  EXPECT_THAT(ten[5], StartsWith("6. "));
  EXPECT_THAT(ten[9], StartsWith("10. 若这句是一件新任务"));
}

TEST_F(ReceptionTest, TheInstructionFillsOnlyItsOwnThreeVariables) {
  for (tool::Env* e : {&plain_, &ext_}) {
    std::string file = mustPromptFile("reception.md");
    std::string got = ReceptionInstruction(e);
    // Everything else of the file is kept as it is, in order.
    std::string expected = file;
    // Replaces the first occurrence only. A failed ASSERT leaves just this lambda, not the test,
    // so the later calls and comparisons still run.
    auto put = [&](std::string_view key, const std::string& value) {
      size_t at = expected.find(key);
      ASSERT_NE(at, std::string::npos) << key;
      expected.replace(at, key.size(), value);
    };
    put("{{ROLE_TABLE}}", roleTable(e));
    // The flag must agree with the environment given to roleTable, since the rule for outside
    // tools refers to the exttool row of that table.
    put("{{DISPATCH_RULES}}", dispatchRules(e == &ext_));
    put("{{OFF_TOPIC}}", "我没太理解你指的是哪个网站操作，请补充一下具体要改什么、在哪个页面或文档里。");
    EXPECT_EQ(got, expected);
    // Catches a placeholder that occurs twice or that nothing fills, which comparing with the
    // template alone could let through.
    EXPECT_THAT(got, Not(HasSubstr("{{")));
    EXPECT_THAT(got, HasSubstr("----需要补充的问题----"));
  }
}

}  // namespace
}  // namespace tevako::kernel::agent
