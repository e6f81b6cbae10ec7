// The decorators of a child agent offered to its parent as a tool. Each
// holds the wrapped tool, keeps its description and changes only what
// happens around a call; innermost first they stack as carry, work-list
// gate, browse hand-off, result wrap, review gate (the agent tree picks
// which of them a child gets).
//
// Every field but the wrapped tool may be absent (null or empty); a
// decorator then skips the steps that need it. The borrowed State, guard
// and environment belong to the runner and outlive the decorators, which
// live for one turn. Each hands the wrapped tool the very ToolCallContext
// it got, so interrupted children resume through the stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agentfw/tool.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/dialogue/state.h"
#include "kernel/guard/guard.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::run::internal {

// The base of the five: the wrapped tool and its description unchanged.
class ToolDecorator : public agentfw::InvokableTool {
 public:
  explicit ToolDecorator(std::unique_ptr<agentfw::InvokableTool> inner) : inner_(std::move(inner)) {}
  core::Result<agentfw::ToolInfo> Info(const core::Context& ctx) override { return inner_->Info(ctx); }

 protected:
  core::Result<std::string> runInner(const agentfw::ToolCallContext& tc, std::string_view args) {
    return inner_->InvokableRun(tc, args);
  }

 private:
  std::unique_ptr<agentfw::InvokableTool> inner_;  // never null
};

// Carries the user's words, the previous exchange, the site folder and —
// under the plan agent, when the live list's current item is this child's —
// the item's task (its target file becoming the guard's work file) into the
// child's one "request" (dialogue::InjectDispatch). Outside the plan agent,
// a call of any child but "plan" runs with the environment's DirectDispatch
// set, given back its earlier value afterwards, failure or not.
class carryHandoffTool : public ToolDecorator {
 public:
  carryHandoffTool(std::unique_ptr<agentfw::InvokableTool> inner, tool::Env* env, dialogue::State* st,
                   guard::Guard* guard, std::string call, bool fromPlan)
      : ToolDecorator(std::move(inner)), env(env), st(st), guard(guard), call(std::move(call)), fromPlan(fromPlan) {}
  core::Result<std::string> InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) override;

  tool::Env* env;
  dialogue::State* st;
  guard::Guard* guard;
  std::string call;
  bool fromPlan;
};

// Lets the plan agent call only the executor of the live list's current
// item. The list is written back into the state's PendingWork first. A call
// that does not fit is answered, without running the child, by a counted
// refusal: "worklist_idle" (items, none current), "worklist_empty" (no
// items) or "worklist_who" (another executor's item). A call that fits
// points the guard at the item, clears the child's reading state, arms the
// proof of work for the item and marks the environment's work fields.
class worklistGate : public ToolDecorator {
 public:
  worklistGate(std::unique_ptr<agentfw::InvokableTool> inner, dialogue::State* state, tool::Env* env,
               std::string call, guard::Guard* guard)
      : ToolDecorator(std::move(inner)), state(state), env(env), call(std::move(call)), guard(guard) {}
  core::Result<std::string> InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) override;

  dialogue::State* state;
  tool::Env* env;
  std::string call;
  guard::Guard* guard;
};

// Appends the page texts of this turn's browser checks to a successful
// result, for the next agent to receive as they are.
class browseHandoffTool : public ToolDecorator {
 public:
  browseHandoffTool(std::unique_ptr<agentfw::InvokableTool> inner, tool::Env* env)
      : ToolDecorator(std::move(inner)), env(env) {}
  core::Result<std::string> InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) override;

  tool::Env* env;
};

// Turns whatever the child said into the child-result JSON with the paths
// its calls changed. A capability request of the run (or a no_capability
// failure the semantic search can resolve) becomes a need_capability
// result. A failure of the live list's current item, when it is this
// child's, is routed and the list saved. The guard's circuit error becomes
// a failed result (the circuit is closed again) rather than an error; any
// other error passes unchanged.
class resultWrap : public ToolDecorator {
 public:
  resultWrap(std::unique_ptr<agentfw::InvokableTool> inner, guard::Guard* guard, tool::Env* env, std::string call)
      : ToolDecorator(std::move(inner)), guard(guard), env(env), call(std::move(call)) {}
  core::Result<std::string> InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) override;

  guard::Guard* guard;
  tool::Env* env;
  std::string call;
};

// Reads the reviewer's publish verdict: it sets the publish permission
// (environment and session); a pass lifts the guard's publish locks (only
// when a guard is given), a fail compensates the turn's server writes. The
// result passes unchanged.
class reviewGate : public ToolDecorator {
 public:
  reviewGate(std::unique_ptr<agentfw::InvokableTool> inner, tool::Env* env, guard::Guard* guard)
      : ToolDecorator(std::move(inner)), env(env), guard(guard) {}
  core::Result<std::string> InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) override;

  tool::Env* env;
  guard::Guard* guard;
};

// The reviewer's verdict on publishing: looked for in the "say" of a JSON
// object reply (when not blank), else in the whole text; "发布对象：不过"
// (or with ":") is a fail and wins over "发布对象：过"; neither → not found.
struct PublishVerdict {
  bool pass = false;
  bool found = false;

  friend bool operator==(const PublishVerdict&, const PublishVerdict&) = default;
};
PublishVerdict publishVerdict(std::string_view text);

// The result JSON as a need_capability failure: status "failed", reason
// "need_capability", the needs and the fixed say naming them, keys sorted.
// A result that is no JSON object starts as an empty one. Never fails.
std::string needCapabilityResult(std::string_view resultJSON, const std::vector<std::string>& names);

}  // namespace tevako::kernel::run::internal
