// The guarded tool call: the wrapper through which every plain tool of an
// agent reaches the agent framework.
//
// It describes the tool to the framework (Info) and runs each call under the
// turn guard (InvokableRun): it refuses calls while the circuit of the
// calling agent is open, fills in two arguments that models often leave out,
// asks the circuit breaker, refuses calls with missing or mistyped
// parameters and calls that already failed the same way, answers repeated
// reads from the read cache, runs the tool, records the call, stops the turn
// on a login or cancellation error, and turns a repeated failure into a hold
// on that target or into dropping the tool for the rest of the turn. Every
// outcome is reported to the page as a progress note and written to the run
// trace.
//
// Refusals and failures go back to the model as the tool's text (a failure
// begins "失败："), so that it can change course. Only four outcomes are
// errors: an open circuit and a trip (both ErrCircuitOpen), a lost login
// (ErrNeedLogin) and a cancellation.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "agentfw/tool.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/guard/guard.h"
#include "kernel/llm/tools.h"

namespace tevako::kernel::guard {

// The failed child result that a tripped circuit hands to the calling
// agent, carried as the payload of the ErrCircuitOpen error of a trip (find
// it with err.as<CircuitResult>()).
struct CircuitResult {
  std::string text;
};

// The JSON-schema type a parameter is offered with: "int", "integer" and
// "number" give integer (a number is described as an integer but accepts
// fractions); "bool" and "boolean" give boolean; anything else string.
agentfw::ParamType schemaParamType(std::string_view type);

// One plain tool under the turn guard. Used by value; the guard, when set,
// must outlive every call.
class Tool : public agentfw::InvokableTool {
 public:
  llm::ToolSpec Spec;            // name, description, parameters
  guard::Guard* Guard = nullptr;  // the turn's guard; without it every guard step is skipped
  std::string Agent;             // the agent that owns the tool
  // The tool's own implementation. The call's ID is empty.
  std::function<core::Result<std::string>(const core::Context&, const llm::ToolCall&)> Run;

  // The spec's name and description and, for each parameter, its schema
  // type, description and whether it is required. Never fails.
  core::Result<agentfw::ToolInfo> Info(const core::Context& ctx) override;

  // One guarded call of the tool with the model's argument text, taken as
  // the model client read it when the framework has that
  // (ToolCallContext::parsedArguments), else read here. The text
  // the model reads, or ErrCircuitOpen (open circuit, trip, or a failure
  // repeated on the tool as a whole), ErrNeedLogin, or the cancellation.
  core::Result<std::string> InvokableRun(const agentfw::ToolCallContext& tc, std::string_view argumentsJson) override;
};

}  // namespace tevako::kernel::guard
