#include "kernel/llm/text_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::llm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LlmTextCalls, ParsesBothForms) {
  struct Row {
    const char* name;
    std::string in;
    std::vector<ToolCall> want;
  } rows[] = {
      {"function tags", "我来读文件。\n<function=readfile>\n<parameter=path>\n网页/a.html\n</parameter>\n</function>",
       {{"text_1", "readfile", {{"path", "网页/a.html"}}}}},
      {"function tags inside a tool_call block",
       "<tool_call>\n<function=readfile><parameter=path>a</parameter></function>\n</tool_call>",
       {{"text_1", "readfile", {{"path", "a"}}}}},
      {"only one line feed trimmed each side", "<function=w><parameter=c>\n\n x \n\n</parameter></function>",
       {{"text_1", "w", {{"c", "\n x \n"}}}}},
      {"unclosed function and parameter run to the end", "<function= w ><parameter= c >abc",
       {{"text_1", "w", {{"c", "abc"}}}}},
      {"empty name gives nothing", "<function= ></function><function=b></function>", {{"text_1", "b", {}}}},
      {"json blocks, numbered apart from tags",
       R"(<function=a></function><tool_call>{"name":" b ","arguments":{"x":1}}</tool_call>)"
       R"(<tool_call>{"name":"c","arguments":"{\"y\":\"2\"}"}</tool_call>)",
       {{"text_1", "a", {}}, {"text_1", "b", {{"x", "1"}}}, {"text_2", "c", {{"y", "2"}}}}},
      {"undecodable and nameless blocks skipped",
       R"(<tool_call>{oops}</tool_call><tool_call>{"name":""}</tool_call><tool_call> </tool_call>)"
       R"(<tool_call>{"name":"ok"}</tool_call>)",
       {{"text_1", "ok", {}}}},
      {"unclosed block is not read", R"(<tool_call>{"name":"a"})", {}},
      {"unclosed block merges into the next", R"(<tool_call>{"name":"a"} <tool_call>{"name":"b"}</tool_call>)", {}},
      {"parameter without '>'", "<function=a><parameter=x", {{"text_1", "a", {}}}},
      {"function without '>'", "<function=a", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseTextToolCalls(row.in), row.want);
  }
}

TEST(LlmTextCalls, RecoversCallsWithoutDuplicates) {
  ToolCall native{"call_9", "readfile", {{"path", "a.html"}}};
  auto [text, calls] = RecoverTextToolCalls(
      "先读。<tool_call>{\"name\":\"readfile\",\"arguments\":{\"path\":\"a.html\"}}</tool_call>"
      "<tool_call>{\"name\":\"readfile\",\"arguments\":{\"path\":\"b.html\"}}</tool_call>之后的话",
      {native});
  EXPECT_EQ(text, "先读。");
  EXPECT_THAT(calls, ElementsAre(native, ToolCall{"text_2", "readfile", {{"path", "b.html"}}}));

  auto same = RecoverTextToolCalls("  没有调用  ", {native});
  EXPECT_EQ(same.first, "  没有调用  ");
  EXPECT_THAT(same.second, ElementsAre(native));

  auto twice = RecoverTextToolCalls("<function=a></function><function=a></function>", {});
  EXPECT_THAT(twice.second, ElementsAre(ToolCall{"text_1", "a", {}}));
  EXPECT_EQ(twice.first, "");

  EXPECT_EQ(StripTextToolCalls(" a <function=x> b <tool_call> c "), "a <function=x> b");
  EXPECT_EQ(StripTextToolCalls(" a <function=x> b "), "a");
  EXPECT_EQ(callFingerprint({"id", "n", {{"b", "2"}, {"a", "1"}}}), "n\ta=1\tb=2");
}

TEST(LlmTextCalls, FoldsCallsOutOfTheReasoning) {
  const std::string reasoning =
      "需要读首页。<tool_call>{\"name\":\"readfile\",\"arguments\":{\"path\":\"a\"}}</tool_call>";
  auto [text, calls] = FoldReasoning("", reasoning, {});
  EXPECT_EQ(text, "需要读首页。");
  EXPECT_THAT(calls, ElementsAre(ToolCall{"text_1", "readfile", {{"path", "a"}}}));

  ToolCall native{"c1", "ping", {}};
  auto kept = FoldReasoning("回答", reasoning, {native});
  EXPECT_EQ(kept.first, "回答");
  EXPECT_THAT(kept.second, ElementsAre(native));

  auto plain = FoldReasoning("回答", "只是想了想", {});
  EXPECT_EQ(plain.first, "回答");
  EXPECT_THAT(plain.second, IsEmpty());
}

TEST(LlmTextCalls, BrokenCallsAndEchoes) {
  EXPECT_TRUE(HasBrokenToolCall("好的 <tool_call>{\"name\":\"readfile\""));
  EXPECT_TRUE(HasBrokenToolCall("<function=>"));
  EXPECT_FALSE(HasBrokenToolCall("<tool_call>{\"name\":\"a\"}</tool_call> <tool_call>{"));
  EXPECT_FALSE(HasBrokenToolCall("没有调用"));

  const std::string block = "把首页标题改成新品";  // nine characters
  ASSERT_EQ(block.size(), 27u);
  const std::string prompt = "# 背景\n站点\n# 用户输入\n  " + block + " \n# 要求\n照做";
  struct Row {
    const char* name;
    std::string reply, prompt;
    bool echo;
  } rows[] = {
      {"same block, spaced out", "把 首页标题\n改成　新品", prompt, true},
      {"with 12 more characters", "好的：" + block + "我马上去做这件事吧", prompt, true},
      {"with 13 more characters", "好的：" + block + "我马上去做这件事吧！", prompt, false},
      {"short reply", "把首页标题改成", prompt, false},
      {"short block", "好的好的好的好的", "# 用户输入\n好的好的", false},
      {"no heading: the whole prompt", "你好你好你好你好你好", "你好你好你好你好你好", true},
      {"different text", "已经改好首页标题了，请查看。", prompt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(EchoesUserBlock(row.reply, row.prompt), row.echo);
  }
}

}  // namespace
}  // namespace tevako::kernel::llm
