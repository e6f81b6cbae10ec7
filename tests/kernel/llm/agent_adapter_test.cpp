/*
 * Checks the conversions between the llm types and the agentfw types, and the plain text made from
 * messages and calls. The inputs include malformed raw JSON, duplicate names and empty lists,
 * which must give a reduced result instead of a failure.
 */
#include "kernel/llm/agent_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::llm {
namespace {

using core::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LlmAdapter, AssistantToSchemaKeepsTheEndpointsExtras) {
  std::vector<ToolCall> calls{{"c1", "readfile", {{"path", "a.html"}, {"line", "12"}}},
                              {"c2", "listpages", {}}};
  // Extras are matched to calls by id. When an id occurs twice the later entry wins, so c1 ends up
  // with "s1", and the c2 value is dropped because it is not an object.
  std::string raw = R"({"role":"assistant","content":"好","extra_content":{"google":{"sig":"s0"}},
    "tool_calls":[{"id":"c1","extra_content":{"google":{"sig":"old"}}},
                  {"id":"c1","extra_content":{"google":{"sig":"s1"}}},
                  {"id":"c2","extra_content":"not an object"}]})";
  agentfw::Message m = AssistantToSchema("好", calls, raw);
  EXPECT_EQ(m.role, agentfw::Role::kAssistant);
  EXPECT_EQ(m.content, "好");
  EXPECT_EQ(m.extra.at("extra_content"), Json::parse(R"({"google":{"sig":"s0"}})"));
  EXPECT_EQ(m.extra.at("role"), "assistant");
  ASSERT_EQ(m.toolCalls.size(), 2u);
  EXPECT_EQ(m.toolCalls[0].id, "c1");
  EXPECT_EQ(m.toolCalls[0].type, "function");
  EXPECT_EQ(m.toolCalls[0].name, "readfile");
  // Arguments are written with sorted keys and keep their string values, so line stays "12". A
  // call without arguments gives "{}", not an empty string.
  EXPECT_EQ(m.toolCalls[0].arguments, R"({"line":"12","path":"a.html"})");
  EXPECT_EQ(m.toolCalls[0].extra, (agentfw::Extra{{"extra_content", Json::parse(R"({"google":{"sig":"s1"}})")}}));
  EXPECT_EQ(m.toolCalls[1].arguments, "{}");
  EXPECT_THAT(m.toolCalls[1].extra, IsEmpty());

  // Valid JSON that is not an object yields no extras, just like text that does not parse.
  agentfw::Message plain = AssistantToSchema("x", {}, "[1,2]");
  EXPECT_THAT(plain.extra, IsEmpty());
  EXPECT_THAT(AssistantToSchema("x", {}, "not json").extra, IsEmpty());
}

// Required turns into optional with the sense reversed, and the type is left blank even for the
// boolean.
TEST(LlmAdapter, ToolInfosToSpecsKeepsTheSchemaOrder) {
  agentfw::ToolInfo write{"writefile", "写文件",
                          {{"path", "路径", agentfw::ParamType::kString, true},
                           {"content", "", agentfw::ParamType::kString, true},
                           {"append", "追加", agentfw::ParamType::kBoolean, false}}};
  // The repeated name "a" makes the schema fail. The tool is still listed, but without parameters.
  agentfw::ToolInfo broken{"broken", "d", {{"a", "", agentfw::ParamType::kString, true},
                                           {"a", "", agentfw::ParamType::kString, false}}};
  agentfw::ToolInfo none{"ping", "", {}};
  EXPECT_THAT(ToolInfosToSpecs({write, broken, none}),
              ElementsAre(ToolSpec{"writefile", "写文件",
                                   {{"path", "路径", false, ""}, {"content", "", false, ""}, {"append", "追加", true, ""}}},
                          ToolSpec{"broken", "d", {}}, ToolSpec{"ping", "", {}}));
}

TEST(LlmAdapter, TranscriptAndCallsAsText) {
  std::vector<agentfw::Message> msgs{agentfw::systemMessage("你是助手"),
                                     agentfw::toolMessage("<html>", "c1", "readfile")};
  // The separator goes only between messages, and a tool message carries its tool name in the
  // heading.
  EXPECT_EQ(joinTranscript(msgs, "\n\n"), "[system]\n你是助手\n\n[tool readfile]\n<html>");

  agentfw::Message a = agentfw::assistantMessage("登录", {{"c9", "function", "login", R"({"password":"x1"})", {}}});
  EXPECT_EQ(joinTranscript({agentfw::userMessage("password=abc"), a}, "|"),
            "[user]\npassword: \"******\"|[assistant]\n登录\n调用 login {\"password: \"******\"\"}");
  EXPECT_EQ(joinTranscript({}, "\n\n"), "");

  EXPECT_EQ(FormatCalls({{"c1", "readfile", {{"path", "a.html"}}}}), "\n调用 readfile map[path:a.html]");
  // Keys are printed in sorted order and the password is masked. Each call starts with a line
  // break, so the text can be appended directly to a message.
  EXPECT_EQ(FormatCalls({{"c1", "login", {{"user", "u"}, {"password", "p"}}}, {"c2", "ping", {}}}),
            "\n调用 login map[password:****** user:u]\n调用 ping map[]");
  EXPECT_EQ(FormatCalls({}), "");
}

}  // namespace
}  // namespace tevako::kernel::llm
