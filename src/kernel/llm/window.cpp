/*
 * Estimates how many tokens a prompt takes and how many a model can hold. Remote::ContextWindow
 * picks the window from a setting, the local Qwen case, the name table or a default, in that
 * order. Both prompt budgets and the output allowance start from that window, so a change to it
 * moves all three. The overflow tests stand apart and look only at errors and their text.
 */
#include "kernel/llm/window.h"

#include <string>

#include "core/text.h"
#include "kernel/llm/remote.h"

namespace tevako::kernel::llm {

namespace {

// DefaultMaxContext looks for the part anywhere in a lower-cased name, so a row with a capital
// letter would never match.
struct WindowRow {
  std::string_view part;
  int window;
};

// Searched in order, so more specific names stand before shorter ones.
constexpr WindowRow kWindows[] = {
    {"claude-opus-4", 200000}, {"claude-sonnet-4", 200000}, {"claude-3-7", 200000}, {"claude-3-5", 200000},
    {"claude-3", 200000},      {"gpt-5", 256000},           {"gpt-4.1", 1048576},   {"gpt-4o", 128000},
    {"gpt-4-turbo", 128000},   {"gpt-4", 128000},           {"o3-mini", 200000},    {"o3-pro", 200000},
    {"o1-mini", 200000},       {"o1-preview", 200000},      {"o1-pro", 200000},     {"gemini-2.5", 1048576},
    {"gemini-2.0", 1048576},   {"gemini-1.5", 1048576},     {"gemini", 128000},     {"deepseek", 128000},
    {"qwen-long", 1000000},    {"qwen2.5", 131072},         {"qwen", 131072},       {"glm-4", 128000},
    {"doubao", 128000},        {"moonshot", 128000},        {"kimi", 128000},
};

constexpr int kReasoningFamilyWindow = 200000;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

// For "hello你好" the five ASCII bytes give (5 + 3) / 4 = 2 and the two other characters add 2, so
// the estimate is 4.
int EstimateTextTokens(std::string_view text) {
  int ascii = 0;
  int other = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++ascii;
      ++pos;
      continue;
    }
    char32_t c;
    size_t len = core::text::sequenceAt(text, pos, c);
    pos += len == 0 ? 1 : len;  // an invalid byte is one character of its own
    ++other;
  }
  return (ascii + 3) / 4 + other;
}

// Each text is rounded up by itself, so two one-letter texts count 2 where one two-letter text
// counts 1.
int EstimateTokens(const std::vector<agentfw::Message>& messages, const std::vector<ToolSpec>& specs) {
  int total = 0;
  for (const agentfw::Message& m : messages) {
    total += EstimateTextTokens(m.content) + EstimateTextTokens(m.toolCallId) + 2;
    for (const agentfw::ToolCall& c : m.toolCalls) {
      total += EstimateTextTokens(c.name) + EstimateTextTokens(c.arguments) + 4;
    }
  }
  for (const ToolSpec& s : specs) {
    total += EstimateTextTokens(s.Name) + EstimateTextTokens(s.Desc) + 20;
    for (const ToolParam& p : s.Params) total += EstimateTextTokens(p.Name) + EstimateTextTokens(p.Desc) + 6;
  }
  return total;
}

bool looksContextOverflow(std::string_view text) {
  std::string lower = core::text::lower(text);
  for (std::string_view w :
       {"context length", "context window", "maximum context", "max-model-len", "too many tokens", "上下文窗口"}) {
    if (contains(lower, w)) return true;
  }
  return false;
}

bool IsContextOverflow(const core::Error* err) {
  if (err == nullptr) return false;
  return err->is(ErrContextOverflow) || looksContextOverflow(err->message());
}

bool IsContextOverflow(const core::Error& err) { return IsContextOverflow(&err); }

// The separators keep a short token from matching inside a longer word: "o1" is found in
// "openai/o1-2024" through "/o1", but not in "foo1-large".
bool modelToken(std::string_view name, std::string_view token) {
  if (name == token) return true;
  std::string t(token);
  auto startsWith = [&](const std::string& p) { return name.substr(0, p.size()) == p; };
  auto endsWith = [&](const std::string& p) { return name.size() >= p.size() && name.substr(name.size() - p.size()) == p; };
  return startsWith(t + "-") || startsWith(t + "/") || contains(name, "/" + t) || contains(name, "-" + t + "-") ||
         endsWith("-" + t);
}

int DefaultMaxContext(std::string_view model) {
  std::string name = core::text::lower(core::text::trim(model));
  if (name.empty()) return 0;
  // For "gemini-2.5-pro" the "gemini-2.5" row answers 1048576 before the bare "gemini" row could
  // give 128000.
  for (const WindowRow& row : kWindows) {
    if (contains(name, row.part)) return row.window;
  }
  if (modelToken(name, "o1") || modelToken(name, "o3")) return kReasoningFamilyWindow;
  return 0;
}

int Remote::ContextWindow() const {
  if (MaxContext > 0) return MaxContext;
  // Asked before the table, whose "qwen" row would otherwise answer 131072.
  if (localQwenNoThinking(BaseURL, Name)) return kLocalReasoningWindow;
  if (int w = DefaultMaxContext(Name); w > 0) return w;
  return kDefaultWindow;
}

int Remote::PromptBudget() const {
  int window = ContextWindow();
  if (window <= 0) return 0;
  return std::max(window - kBudgetReserve, kBudgetFloor);
}

int Remote::RolePromptBudget() const {
  int window = ContextWindow();
  // A public model with a window of 200000 is cut to 65536 and gets 64768; a local one with 262144
  // gets 261376.
  if (!IsLocalModel(BaseURL, Name)) window = std::min(window, kDefaultWindow);
  return std::max(window - kBudgetReserve, kBudgetFloor);
}

// With a window of 65536 an estimate of 60000 leaves 5024; at 65500 the difference is negative and
// the floor of 256 is returned.
int Remote::OutTokens(int estimate) const {
  int window = ContextWindow();
  if (window <= 0) return 0;
  return std::max(window - estimate - kAnswerReserve, kMinOutTokens);
}

}  // namespace tevako::kernel::llm
