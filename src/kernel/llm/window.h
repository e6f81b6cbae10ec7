// Context windows, prompt budgets and the token estimate.
//
// The system never asks a tokenizer how long a prompt is: it estimates with
// a fixed character rule, knows each model's window from a setting or a
// built-in table of model names, and derives the prompt budgets and the
// output allowance from the window. The window methods themselves are
// members of Remote (remote.h).
#pragma once

#include <string_view>
#include <vector>

#include "agentfw/message.h"
#include "core/error.h"
#include "kernel/llm/tools.h"

namespace tevako::kernel::llm {

// A prompt that does not fit the model's window, refused before sending or
// reported by the server. Test with IsContextOverflow.
inline constexpr core::ErrorKind ErrContextOverflow{"上下文超过窗口"};

// The window of a local reasoning model without a configured window.
inline constexpr int kLocalReasoningWindow = 262144;
// The window when nothing else is known, and the cap of an agent's prompt
// budget on public model services.
inline constexpr int kDefaultWindow = 65536;
// Tokens kept free from the window in both prompt budgets, and their floor.
inline constexpr int kBudgetReserve = 768;
inline constexpr int kBudgetFloor = 1024;
// Tokens kept free beside the prompt for the answer, and the floor of
// "max_tokens".
inline constexpr int kAnswerReserve = 512;
inline constexpr int kMinOutTokens = 256;

// Tokens of one text: ⌈ASCII characters ÷ 4⌉ + every other character (each
// byte that is not valid UTF-8 counts as one).
int EstimateTextTokens(std::string_view text);

// The estimate of a prompt: per message its content and the id of the call
// it answers + 2; per tool call its name and argument text + 4; per ToolSpec
// its name and description + 20; per parameter its name and description +
// 6. Roles, tool names, call ids of assistant calls and images are not
// counted. Walks every character once and allocates nothing.
int EstimateTokens(const std::vector<agentfw::Message>& messages, const std::vector<ToolSpec>& specs);

// True when `err` wraps ErrContextOverflow, or its text names an overflow
// the way servers word it (looksContextOverflow). False for null.
bool IsContextOverflow(const core::Error* err);
bool IsContextOverflow(const core::Error& err);

// The lower-cased text contains "context length", "context window",
// "maximum context", "max-model-len", "too many tokens" or "上下文窗口".
bool looksContextOverflow(std::string_view text);

// The built-in window of a model name (trimmed, lower-cased): the first row
// of the table whose text the name contains; else 200000 for the o1 and o3
// families (modelToken); else 0.
int DefaultMaxContext(std::string_view model);

// `token` stands in `name` as a model family: the whole name, its start
// before "-" or "/", after "/", between "-"s, or its end after "-".
bool modelToken(std::string_view name, std::string_view token);

}  // namespace tevako::kernel::llm
