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

namespace tevako::kernel::memory {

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
  // StepsText with the arguments generalised (GeneralizeStepArgs).
  std::string GeneralizedStepsText() const;
  // The identity of the way of working: the lower-case hex SHA-256 of each
  // step's stepCap "|" trimmed lower-case function "|" generalised
  // arguments ";", then "#" and the trimmed conclusion. Caps, trigger,
  // result and basis do not enter it, so two experiences that differ only
  // in the concrete draft, page or document paths they touched are equal.
  // "" without steps.
  std::string Fingerprint() const;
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

// Capability names trimmed and lower-cased, blanks and repeats dropped,
// sorted by bytes.
std::vector<std::string> NormalizeCaps(const std::vector<std::string>& caps);
// The capabilities of the steps (stepCap), without blanks and without the
// executor names ("local", "api", "mix", "exec", "本地执行", "后台维护",
// "通用执行"), normalised.
std::vector<std::string> CapsFromSteps(const std::vector<Step>& steps);
// Prepares a record in place: a step whose function the tool-capability
// hook knows takes that capability (trimmed) as its Cap, a step with a
// blank Cap its stepCap; Caps becomes the normalised old caps and the
// steps' capabilities. The other fields are unchanged.
void PrepareExperience(Experience& e);
// Comparisons of capability lists, each normalised first. Overlap: both
// non-empty and sharing a name. Equal: element by element (two empty lists
// are equal). Jaccard: shared ÷ all names, 0 when either is empty.
bool CapsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b);
bool CapsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);
double CapsJaccard(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The arguments with page and document names made placeholders: each piece
// between "，" that (trimmed) begins with "草稿/" and ends with ".html" or
// ".htm" becomes "{草稿页}", with "网页/" "{站点页}", any other beginning with
// "文档/" "{文档}", any other ending in ".html" or ".htm" "{目标页面}"
// (case-sensitive); other pieces stay as they were.
std::string GeneralizeStepArgs(std::string_view args);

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

// The steps JSON of a memory row: {"caps" (normalised, left out when
// empty), "steps", "conclusion" (left out when empty)}.
std::string encodeSteps(const Experience& e);
// Reads the steps JSON, or a bare JSON list of steps in its place, and
// prepares the result; only Caps, Steps and Conclusion are set. Blank or
// malformed text gives an empty record.
Experience decodeSteps(std::string_view text);
// The basis JSON of a memory row: a JSON list of texts; "" for none.
std::string encodeBasis(const std::vector<std::string>& basis);
// The list of a basis JSON; none for empty text or anything but a list of
// texts.
std::vector<std::string> decodeBasis(std::string_view text);

}  // namespace tevako::kernel::memory
