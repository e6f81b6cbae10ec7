// How a piece of work was once done, kept so that later work of the same
// kind can follow it: the capabilities involved, the request that set it
// off, the tool steps, the result, what it relied on and how it ended.
//
// The record travels as JSON: pending in the dialogue state, as "经验.json"
// in a work folder, and (in another form) in a memory row. Plain values and
// functions; the only shared thing is the tool-capability hook, set once at
// start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevako::kernel::convo {

// One tool call of an experience.
struct Step {
  std::string Cap;    // the capability the call belongs to
  std::string Agent;  // the agent that made the call
  std::string Func;   // the tool function called
  std::string Args;   // the arguments as one text, masked by the producer

  bool operator==(const Step&) const = default;
};

struct Experience {
  std::vector<std::string> Caps;  // normalised: trimmed, lower-case, unique, sorted
  std::string Trigger;            // the request that set the work off
  std::vector<Step> Steps;
  std::string Result;
  std::vector<std::string> Basis;  // paths and ids the work relied on
  std::string Conclusion;          // "ok", "stall", "fail", "cancel", "reverted" or ""

  bool operator==(const Experience&) const = default;

  // True when there are no steps; such an experience is never stored.
  bool Empty() const { return Steps.empty(); }
  // For each step its stepCap, "｜" and its function, then "｜" and its
  // arguments when there are any; the steps joined by "；".
  std::string StepsText() const;
  // "结果：" + result + "\n步骤：" + StepsText, cut to 200 characters with
  // "…" when longer.
  std::string Brief() const;
};

// The capability of a tool function, as the tool package knows it; "" when
// the function belongs to none. Installed once at start, before any turn
// runs; until then (or when set to an empty function) steps fall back to
// their own capability or agent.
using ToolCapabilityFn = std::function<std::string(std::string_view func)>;
void setToolCapabilityHook(ToolCapabilityFn fn);
// The hook's answer for `func`, trimmed; "" while no hook is set.
std::string toolCapabilityHook(std::string_view func);

// A step's capability: its own Cap, trimmed and lower-cased, when not
// empty; else the hook's answer for Func, lower-cased, when not empty; else
// the Agent, trimmed and lower-cased (possibly "").
std::string stepCap(const Step& step);

// The record's JSON: keys caps (left out when empty), trigger, steps (each
// with cap, agent and args left out when empty, func always), result, basis
// and conclusion (left out when empty), compact. "" for an experience
// without steps.
std::string EncodeExperience(const Experience& e);
// Reads EncodeExperience's form (keys in any case, unknown keys ignored).
// nullopt for blank text, text that is not such an object (a wrong-typed
// member included) and an object without steps. The record is taken as
// stored, not prepared again.
std::optional<Experience> DecodeExperience(std::string_view text);

}  // namespace tevako::kernel::convo
