// Fitting an agent's history to its model's window.
//
// fitToWindow runs before every model call, after compaction and after the
// local summary: when the token estimate exceeds the agent's prompt budget
// it clips long system, task and summary texts, then shrinks the oldest
// messages one by one, and at last cuts the newest message. It never drops
// a message. emergencyFit runs only when even the fitted list comes within
// 512 tokens of the window, or when the server still reports an overflow
// after a summary: it keeps the system text and at most the last three
// messages and asks the model to finish without tools.
//
// None of these change the caller's list or messages; changed messages are
// copies. Sizes are the model client's token estimates; lengths of texts
// are characters (code points), and cutting a text to n characters keeps
// the first n and appends "…".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agentfw/message.h"
#include "kernel/llm/remote.h"
#include "kernel/llm/tools.h"

namespace tevako::kernel::guard {

// The most tokens fitToWindow lets a prompt have, whatever the model.
inline constexpr int kFitBudgetCap = 67584;

struct Fitted {
  std::vector<agentfw::Message> messages;
  // The input was over the budget (even when clipping alone was enough).
  bool fitted = false;
};

// The budget is the endpoint's role prompt budget, at most kFitBudgetCap
// (a budget of 0 or less counts as the cap). A list within it comes back
// unchanged and not fitted. Otherwise, until the estimate fits: system texts
// are clipped (clipSystem, to 8192 tokens less the specs' share, at least
// 512), task texts cut to 8192 and summary texts to 2048 characters; then
// every message before the newest (system messages excepted) is shrunk
// (shrinkMessage), oldest first, in a first pass sparing listings of
// identifiers and work files and a second pass taking them too; then the
// newest message is shrunk, and at last its content is cut to what the
// budget leaves for it, never below 200 characters.
Fitted fitToWindow(const std::vector<agentfw::Message>& messages, const std::vector<llm::ToolSpec>& specs,
                   const llm::Remote& remote);

// `text` cut to `limit` characters, keeping the capability block ("\n\n#
// 当前能力") or experience block ("\n\n可参考经验（") that role prompts end
// with: from the first such block on, the tail gets up to half the limit and
// the head before it the rest (at least half). Without either block the
// whole text is cut. A text within the limit comes back unchanged.
std::string clipSystem(std::string_view text, size_t limit);

// A copy of `m` with a content of 400 characters or more replaced by a note
// of its length, and the arguments of 400 characters or more of each call
// but replacenode replaced by {"_omit":…}; nullopt when nothing changes.
std::optional<agentfw::Message> shrinkMessage(const agentfw::Message& m);

// The system message (cut to 1200 characters, without calls) and at most
// the last three other messages, never starting with a tool result; then,
// while over the endpoint's PromptBudget (4096 when that is 0 or less), the
// oldest kept message goes with the tool results that follow it, and at
// last the final message is cut to 800 characters. Closes with a user
// message asking to finish without tools: answer the user directly when
// `closingForUser` (the reception agent), else hand a JSON result back.
std::vector<agentfw::Message> emergencyFit(const std::vector<agentfw::Message>& messages, bool closingForUser,
                                           const llm::Remote& remote);

}  // namespace tevako::kernel::guard
