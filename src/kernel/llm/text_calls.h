// Tool calls that a model wrote into its reply text (or its reasoning)
// instead of the tool-call field, and two tests with which the guard
// rejects a step.
//
// Accepted forms:
//   <function=NAME><parameter=KEY>VALUE</parameter>…</function>
//     (possibly inside <tool_call>…</tool_call>)
//   <tool_call>{"name": NAME, "arguments": …}</tool_call>
// Calls read from text get the id "text_<n>", numbered from 1 within each
// form. Every scan moves forward and ends at the end of the text; nothing
// here fails. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/llm/tools.h"

namespace tevako::kernel::llm {

// The function-tag calls of `text`, then its JSON-block calls.
std::vector<ToolCall> ParseTextToolCalls(std::string_view text);

// The name followed, per argument in ascending key order, by a tab, the
// key, "=" and the value; two calls with the same fingerprint are the same
// call (ids do not count).
std::string callFingerprint(const ToolCall& call);

// When `text` holds calls written as text: `calls` with each of them whose
// fingerprint is not yet among them appended, and the text cut before its
// first call marker (StripTextToolCalls). Otherwise both unchanged.
std::pair<std::string, std::vector<ToolCall>> RecoverTextToolCalls(std::string_view text,
                                                                   std::vector<ToolCall> calls);

// The text before the first "<tool_call>" (or, without one, before the
// first "<function="), trimmed; text after the calls goes with them.
std::string StripTextToolCalls(std::string_view text);

// Calls recovered from the reply text; when that leaves no call at all and
// the reasoning is not blank, the calls written in the reasoning, with the
// reasoning before its first call as the reply text.
std::pair<std::string, std::vector<ToolCall>> FoldReasoning(std::string_view text, std::string_view reasoning,
                                                            std::vector<ToolCall> calls);

// The text holds a call marker but no call can be read from it: the guard
// asks the model for the call again.
bool HasBrokenToolCall(std::string_view text);

// The reply merely repeats the user's input block of the prompt (the text
// under "# 用户输入" up to the next heading, or the whole prompt): compared
// without white space, equal or containing it with at most 12 more
// characters. Replies and blocks of 7 characters or fewer never echo.
bool EchoesUserBlock(std::string_view reply, std::string_view prompt);

}  // namespace tevako::kernel::llm
