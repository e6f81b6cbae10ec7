// The agent registry: the fixed, ordered list of the agents the kernel can
// build below the reception agent or below the plan agent, and what the
// kernel and the shell derive from it (who the reception agent may call,
// the plan agent's sub-agents and roster, lookups by name, model slots).
//
// Every agent has two names: a Chinese display name (Spec::Name), which
// keys model slots, run-log lines, route samples and the turn's last
// agent; and an ASCII call name (Spec::Call), the tool name under which a
// parent calls it and the executor name of work items. The reception agent
// ("接待") is not in the registry: the kernel builds it itself.
//
// Lifecycle: the registry is empty until Init (init.h) registers the
// built-in agents during single-threaded program start; from then on it is
// read-only and read without locks from any thread. There is no removal.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/llm/tool_name.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::agent {

// The reception agent's display name and the name the framework reports
// for it.
inline constexpr std::string_view kReceptionName = "接待";
inline constexpr std::string_view kReceptionCall = "reception";

// The tools an agent's own model may call; an empty list means none. The
// environment is the turn's and may be null.
using ToolsFn = std::function<std::vector<llm::ToolSpec>(tool::Env*)>;
// Runs one call of those tools.
using RunFn = std::function<core::Result<std::string>(tool::Env*, const llm::ToolCall&)>;
// Whether the agent is offered this turn (the environment may be null).
using AvailableFn = std::function<bool(tool::Env*)>;
// A live duty line that replaces Desc when it is not blank.
using BriefFn = std::function<std::string(tool::Env*)>;

// One agent; passed and stored by value.
struct Spec {
  std::string Name;         // display name, unique in the registry
  std::string Call;         // call name, unique; passes safeToolName
  std::string Desc;         // one-line duty for the role table, the plan roster and the tool description
  std::string Instruction;  // the filled system instruction (rolePrompt of Call)
  ToolsFn Tools;            // may be unset: no tools
  RunFn Run;
  // Its answer is the parent's final answer: a return-directly tool of the
  // reception agent, passed on without the result wrapper.
  bool ReturnDirect = false;
  // Left out of Listed, PlanListed and the visible model slots.
  bool Optional = false;
  bool UnderPlan = false;   // a sub-agent of the plan agent
  bool Review = false;      // wrapped by the kernel's review gate when built as a tool
  bool CanAsk = false;      // gets the askuser tool
  bool Remember = false;    // gets the memory tools remember, forget and correct
  bool Experience = false;  // takes part in experience reuse
  // Not offered to the reception agent (left out of Listed and IsCall); its
  // model slot comes after the visible ones. PlanListed does not look at it.
  bool Hidden = false;
  AvailableFn Available;    // unset: always offered
  BriefFn Brief;            // unset: Desc is the duty line
  std::string PlanNote;     // appended to the agent's plan-roster line when not empty
};

// One model slot as the settings page shows it.
struct Slot {
  std::string Name;     // the agent's display name
  std::string Desc;
  bool Image = false;   // the slot needs an image-generation model
  bool Vector = false;  // the slot needs an embedding model

  friend bool operator==(const Slot&, const Slot&) = default;
};

// {"name":…,"desc":…,"image":…,"vector":…}, compact.
std::string toJson(const Slot& s);

// The rule every call name passes (1 to 128 ASCII bytes, first a letter
// or "_", then letters, digits, "_", ".", ":" or "-"): the model client's.
using llm::safeToolName;

// Appends `spec` to the registry. Refuses, in this order, a call name that
// fails safeToolName ("Agent 函数名不合法：<name> <call>"), then, against each
// registered entry in turn, a repeated display name ("Agent 名称重复：<name>")
// or a repeated call name ("Agent 函数名重复：<call>"); a refused spec is not
// added. Only for start-up (Init): not thread-safe against readers.
core::Status Register(Spec spec);

// True when Available is unset, else its answer for `e`.
bool available(const Spec& s, tool::Env* e);

// The entries that are neither Hidden nor Optional and are available, in
// registry order: whom the reception agent may call this turn.
std::vector<Spec> Listed(tool::Env* e);
// The entries with UnderPlan, not Optional and available, in registry order.
std::vector<Spec> PlanListed(tool::Env* e);
// Whether a spec of `specs` has the call name `call`.
bool listsCall(const std::vector<Spec>& specs, std::string_view call);

// Brief's answer trimmed when Brief is set and that is not empty; else Desc.
std::string DescOf(tool::Env* e, const Spec& s);

// One line per spec, joined by "\n" without a final line end:
// "- <Call>（<Name>）：<DescOf>", and with `withNotes`, "。<PlanNote>" after
// it when the note is not empty.
std::string rosterLines(const std::vector<Spec>& specs, tool::Env* e, bool withNotes);
// rosterLines of PlanListed with notes: the plan agent's roster.
std::string PlanRoster(tool::Env* e);

// The first entry whose display name is exactly `name`, whatever its
// flags; none otherwise. Call names are not matched.
std::optional<Spec> Find(std::string_view name);

// Whether `text` names an agent a parent may call: false for "", "reception"
// and "接待"; else true when an entry that is not Hidden has that call name or
// display name.
bool IsCall(std::string_view text);

// The display name for an agent name the framework reports: "接待" for
// "reception" and "接待"; else the display name of the first entry whose
// display name or call name is `text`; else `text` unchanged.
std::string Display(std::string_view text);

// The model slots in settings order: the reception agent's; one per entry
// neither Hidden nor Optional, in registry order (Image set for "配图"); one
// per Hidden entry; last the memory vectors' slot. Availability is not
// consulted.
std::vector<Slot> ModelSlots();

}  // namespace tevako::kernel::agent
