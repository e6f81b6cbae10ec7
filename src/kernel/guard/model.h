// The guarded chat model: the wrapper through which every agent of a turn
// talks to its model.
//
// One Generate is one guarded model call: it stops an agent whose circuit
// is open, passes the turn budget, narrows the agent's tools and adds extra
// system text, forces a final round without tools after too many rounds,
// compacts and fits the history to the model's window (folding older rounds
// into a local summary when the history passes 60 % of the budget), cuts it
// hard when it still does not fit, traces what is sent and what comes back,
// streams text to the page, recovers when the server reports a window
// overflow, turns model failures into replies or stop errors, sends the
// reception agent back when it merely repeats the user's input, asks again
// when a tool call came back broken, and returns one assistant message
// whose calls carry the arguments as the model client read them.
//
// The caller's history is never changed: every list handed on is a new one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentfw/chat_model.h"
#include "kernel/guard/guard.h"
#include "kernel/llm/remote.h"

namespace tevako::kernel::guard {

// The hard cap of any prompt, whatever the model: a list above it loses its
// oldest messages and then halves its newest until it fits.
inline constexpr int kHardPromptCap = 262144;

// A copy of `list` within kHardPromptCap estimated tokens (no tool specs):
// messages are dropped from the front — the one after the system message
// while more than two remain, else the first — then the newest is halved
// (and loses its calls) until the list fits or halving no longer shortens it.
std::vector<agentfw::Message> capLocalWindow(const std::vector<agentfw::Message>& list);

// One chat completion in place of the model client's Remote::Complete (a
// fake in tests): the reply as read off the wire, which the guard hands on
// through llm::Delivered as the client hands on its own replies.
using Completer = std::function<core::Result<llm::Completion>(
    const core::Context& ctx, const llm::Remote& remote, const std::vector<agentfw::Message>& messages,
    const std::vector<llm::ToolSpec>& specs, bool noTools)>;

class ChatModel : public agentfw::ChatModel {
 public:
  llm::Remote Remote;            // the agent's model endpoint, by value
  guard::Guard* Guard = nullptr;  // the turn's guard; without it: no budget, traces, counts or stop errors
  std::string Agent;             // the agent's name: trace titles, failure counts, circuit test
  // The reception agent ("接待"): its failures stop the turn, and only it gets
  // the echo check, the overflow handoff and LastPromptTokens.
  bool Fatal = false;
  // Per-call narrowing of the tool list (given the caller's messages); may be unset.
  std::function<std::vector<agentfw::ToolInfo>(const std::vector<agentfw::Message>&,
                                               const std::vector<agentfw::ToolInfo>&)>
      Narrow;
  // Per-call extra system text (given the caller's messages); may be unset.
  std::function<std::string(const std::vector<agentfw::Message>&)> System;
  // How a request is sent; unset means Remote.Complete.
  Completer Complete;

  // 24 model rounds for a local model, else 8.
  int iterationLimit() const;

  // One guarded model call. The assistant message (possibly a failure
  // turned into a reply, or the circuit's failed result) or the error that
  // stops the turn: the budget's, or a failure of the reception agent, a
  // cancellation or a lost login, recorded as the turn's stop error.
  core::Result<agentfw::Message> Generate(const core::Context& ctx, const std::vector<agentfw::Message>& messages,
                                          const agentfw::CallOptions& options) override;

  // Generate's message as a stream of one piece. Streamed text reaches the
  // page through the guard's OnDelta while Generate runs.
  core::Result<std::unique_ptr<agentfw::MessageStream>> Stream(const core::Context& ctx,
                                                               const std::vector<agentfw::Message>& messages,
                                                               const agentfw::CallOptions& options) override;

  // A copy of this model (compaction state included) bound to `tools`.
  core::Result<std::unique_ptr<agentfw::ChatModel>> WithTools(std::vector<agentfw::ToolInfo> tools) const override;

 private:
  class Pass;  // one Generate call in its steps (model.cpp)

  // Rebuilds the list from the stored summary when the task is the same and
  // the history still holds the folded messages; otherwise forgets it.
  std::optional<std::vector<agentfw::Message>> reuseSummary(const std::vector<agentfw::Message>& compacted);
  // Writes the context log and folds the older rest messages into a summary.
  std::vector<agentfw::Message> compactNow(const std::vector<agentfw::Message>& working,
                                           const std::vector<agentfw::Message>& compacted, std::string_view reason);
  bool overWindow(const std::vector<agentfw::Message>& list, const std::vector<llm::ToolSpec>& specs) const;
  // Sends one request, tracing it first.
  core::Result<llm::Completion> send(const core::Context& ctx, const std::vector<agentfw::Message>& list,
                                     const std::vector<llm::ToolSpec>& specs, bool noTools);
  void trace(std::string_view title, std::string_view body) const;
  // The reception agent's emergency handoff, at most once per turn.
  void runOverflowOnce() const;
  // A failed request that is not an overflow: counted, then a reply for a
  // child agent or the turn's stop error.
  core::Result<agentfw::Message> failure(const core::Context& ctx, const core::Error& err);

  std::vector<agentfw::ToolInfo> tools_;  // bound by WithTools
  int compactTimes_ = 0;                  // local summaries made by this model
  size_t compactAnchor_ = 0;              // rest messages the stored summary stands for
  std::string compactSheet_;              // the stored summary; "" = none
  std::string compactTask_;               // the task message's content when it was made
};

}  // namespace tevako::kernel::guard
