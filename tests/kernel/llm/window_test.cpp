/*
 * Checks how an endpoint's address and model name turn into token limits, and how prompts are
 * measured against them. Table-driven tests first settle the context window, then the prompt
 * budgets and output allowance derived from it. The rest pin the token estimate to exact sums, the
 * recognition of overflow errors, and the split between local and public hosts that decides
 * whether the role budget is capped.
 */
#include "kernel/llm/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/llm/remote.h"

namespace tevako::kernel::llm {
namespace {

// A maxContext of 0 stands for "not configured", so the window then comes from the model name and
// the host; a positive value overrides both.
Remote endpoint(std::string base, std::string name, int maxContext = 0) {
  Remote r;
  r.BaseURL = std::move(base);
  r.Name = std::move(name);
  r.Token = "t";
  r.MaxContext = maxContext;
  return r;
}

// The budget is the window less 768, but at least 1024: 32768 gives 32000, while 1500 would leave
// 732 and is raised to 1024. On the public hosts here the role budget is also held to 64768, which
// is the budget of the 65536 fallback window.
TEST(LlmWindow, WindowsAndBudgets) {
  struct Row {
    const char* name;
    Remote r;
    int window, budget, roleBudget;
  } rows[] = {
      {"configured window wins", endpoint("http://127.0.0.1:8000/v1", "Qwen3-32B", 32768), 32768, 32000, 32000},
      {"local reasoning model", endpoint("http://127.0.0.1:8000/v1", "Qwen3-32B"), 262144, 261376, 261376},
      {"row 3", endpoint("https://api.anthropic.com/v1", "claude-3-7-sonnet"), 200000, 199232, 64768},
      {"lower-cased name", endpoint("https://api.openai.com/v1", "GPT-4o-mini"), 128000, 127232, 64768},
      {"public model with a large window", endpoint("https://api.openai.com/v1", "gpt-4.1-mini"), 1048576, 1047808,
       64768},
      {"self-hosted model is not capped", endpoint("http://10.1.2.3/v1", "gpt-4.1"), 1048576, 1047808, 1047808},
      {"unknown model", endpoint("https://api.openai.com/v1", "yo1"), 65536, 64768, 64768},
      {"tiny window", endpoint("https://api.openai.com/v1", "x", 1500), 1500, 1024, 1024},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.r.ContextWindow(), row.window);
    EXPECT_EQ(row.r.PromptBudget(), row.budget);
    EXPECT_EQ(row.r.RolePromptBudget(), row.roleBudget);
  }
  // The reply gets what the window has left after the prompt and a reserve of 512, with a floor of
  // 256. 65536 - 65000 - 512 is 24, so 256 is returned; 65536 - 1000 - 512 is 64024.
  Remote r = endpoint("https://api.openai.com/v1", "m", 65536);
  EXPECT_EQ(r.OutTokens(65000), 256);
  EXPECT_EQ(r.OutTokens(1000), 64024);
}

// A result of 0 means the name is unknown and leaves the fallback to the caller. The short names
// o1 and o3 count only as separate parts of a name, so "my-o3" and "openai/o1" match but "yo1"
// does not.
TEST(LlmWindow, BuiltInTable) {
  struct Row {
    const char* name;
    int window;
  } rows[] = {
      {"claude-3-7-sonnet", 200000}, {"GPT-4o-mini", 128000},  {"gpt-4.1-mini", 1048576}, {"qwen-long-latest", 1000000},
      {"qwen-max", 131072},          {"o3", 200000},           {"openai/o1", 200000},     {"o1-2024-12-17", 200000},
      {"my-o3", 200000},             {"x-o1-y", 200000},       {"yo1", 0},                {"gpt-5-codex", 256000},
      {"  ", 0},                     {"Gemini-2.5-Pro", 1048576}, {"gemini-pro", 128000}, {"llama", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DefaultMaxContext(row.name), row.window);
  }
}

TEST(LlmWindow, EstimatesTokens) {
  using agentfw::userMessage;
  // Five ASCII characters round up to 2 tokens and the message itself adds 2. In the next check
  // each Chinese character counts as one token, which also makes 4.
  EXPECT_EQ(EstimateTokens({userMessage("hello")}, {}), 4);
  EXPECT_EQ(EstimateTokens({userMessage("你好")}, {}), 4);
  EXPECT_EQ(EstimateTextTokens("abcd你e\xff"), 2 + 2);  // ⌈5 ÷ 4⌉ + 你 + one invalid byte
  // The id inside a tool call adds nothing, but the id a tool message answers to does: "c1" is the
  // second 1 in the sum for t.
  agentfw::Message a = agentfw::assistantMessage("", {{"call-id-not-counted", "function", "readfile", R"({"p":1})", {}}});
  agentfw::Message t = agentfw::toolMessage("ok", "c1", "readfile");
  // a: 0 + 0 + 2, call: 2 + 2 + 4; t: 1 + 1 + 2.
  EXPECT_EQ(EstimateTokens({a, t}, {}), 14);
  ToolSpec spec{"read", "读文件", {{"path", "路径", false, ""}, {"n", "", true, "int"}}};
  // spec: 1 + 3 + 20; params: (1 + 2 + 6) + (1 + 0 + 6).
  EXPECT_EQ(EstimateTokens({}, {spec}), 40);
}

TEST(LlmWindow, RecognisesOverflows) {
  EXPECT_FALSE(IsContextOverflow(nullptr));
  // The sentinel is still found after a wrap has put text in front of it, so callers may add
  // context before testing an error. Plain errors are judged by their wording, without regard to
  // case.
  EXPECT_TRUE(IsContextOverflow(core::Error(ErrContextOverflow).wrap("调用模型：")));
  EXPECT_FALSE(IsContextOverflow(core::Error("上下文超过窗口")));
  for (const char* text : {"This model's Maximum Context length is 8192", "max-model-len exceeded", "too many tokens",
                           "the context window is full", "超出上下文窗口"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(IsContextOverflow(core::Error(text)));
  }
  EXPECT_FALSE(IsContextOverflow(core::Error("rate limited")));
}

// The host is compared from its end, so a name that merely starts with a public one, like
// openai.com.evil.example, counts as local. The port and the IPv6 brackets are dropped and a
// missing scheme is accepted. An address with no usable host is neither local nor cloud.
TEST(LlmWindow, TellsLocalFromPublicModels) {
  struct Row {
    const char* base;
    const char* model;
    bool local, noThinking, cloud;
    const char* host;
  } rows[] = {
      {"http://192.168.1.5:8000/v1", "Qwen3-32B", true, true, false, "192.168.1.5"},
      {"https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen3-235b", false, false, true, "dashscope.aliyuncs.com"},
      {"https://models.example.net/v1", "qwen3.8-chat", true, true, false, "models.example.net"},
      {"https://models.example.net/v1", "qwen3-32b", true, false, false, "models.example.net"},
      {"http://localhost:11434/v1", "deepseek-r1:14b", true, true, false, "localhost"},
      {"http://10.0.0.7/v1", "QwQ-32B", true, true, false, "10.0.0.7"},
      {"https://api.openai.com/v1", "gpt-4o", false, false, true, "api.openai.com"},
      {"https://openai.com.evil.example/v1", "gpt-4o", true, false, false, "openai.com.evil.example"},
      {"api.deepseek.com/v1", "deepseek-reasoner", false, false, true, "api.deepseek.com"},
      {"http://[::1]:8080/v1", "llama", true, false, false, "::1"},
      {"", "qwen3", false, false, false, ""},
      {"http://bad host/v1", "x", false, false, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.base + std::string(" ") + row.model);
    EXPECT_EQ(IsLocalModel(row.base, row.model), row.local);
    EXPECT_EQ(localQwenNoThinking(row.base, row.model), row.noThinking);
    EXPECT_EQ(cloudAPI(row.base), row.cloud);
    EXPECT_EQ(apiHost(row.base), row.host);
  }
}

}  // namespace
}  // namespace tevako::kernel::llm
