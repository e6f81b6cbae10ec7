// The result a parent agent receives from a child agent: one JSON object
// written from the child's final reply (AgentResult), and the failure
// report read back from such a reply (ParseFailResult), which the failure
// routing acts on. Plain functions: no state, no files, no locks.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tevako::kernel::dialogue {

inline constexpr std::string_view kResultCompleted = "completed";
inline constexpr std::string_view kResultFailed = "failed";
inline constexpr std::string_view kResultNeedUserChoice = "need_user_choice";

// The failure reasons; any other reason is read as "tool_error".
inline constexpr std::string_view kReasonMissingInput = "missing_input";
inline constexpr std::string_view kReasonNoCapability = "no_capability";
inline constexpr std::string_view kReasonNeedUser = "need_user";
inline constexpr std::string_view kReasonToolError = "tool_error";
inline constexpr std::string_view kReasonOutOfScope = "out_of_scope";
inline constexpr std::string_view kReasonNeedCapability = "need_capability";
inline constexpr std::string_view kReasonContextOverflow = "context_overflow";
inline constexpr std::array<std::string_view, 7> KnownFailReasons{
    kReasonMissingInput, kReasonNoCapability,    kReasonNeedUser,        kReasonToolError,
    kReasonOutOfScope,   kReasonNeedCapability, kReasonContextOverflow};
bool knownFailReason(std::string_view reason);

// One failure report.
struct FailResult {
  std::string Status = std::string(kResultCompleted);  // "completed", "failed", "need_user_choice", …
  std::string Reason;                      // one of KnownFailReasons, or ""
  std::string Say;                         // the agent's account, or the whole reply
  std::string Next;                        // who should take over
  std::vector<std::string> Needs;          // capabilities the executor asked for
  std::string Circuit;                     // the circuit that tripped ("fetch_done", …)
  std::vector<std::string> DoneTargets;    // targets finished before it stopped
  bool operator==(const FailResult&) const = default;
};

// The child result JSON, keys in order: "status", "reason" (left out when
// empty), "say", "changed" ([] when none), "questions" ([] when none),
// "next", "circuit" and "done_targets" (left out when empty). A reply that
// already is such an object (a status or say, every member of its type) is
// written again with `changed` replacing its own when not empty, and its
// other keys dropped; any other reply is taken as text: its question
// section, a failure read by ParseFailResult, and a hand-back line
// ("请接待改派：…", …; the last one wins) as next. `changed` may be null.
std::string AgentResult(std::string_view reply, const std::vector<std::string>* changed);
// Reads a reply back: the object's status, reason, say, next, needs,
// circuit and done_targets when it is one with a status or say; else the
// whole reply as the say. A "completed" reply whose say holds "无法完成" or
// begins with "失败" counts as failed; a failure without reason gets one
// inferred from its say and next; unknown reasons become "tool_error".
FailResult ParseFailResult(std::string_view reply);
// The reason the words of a failure suggest ("缺少 uuid" → missing_input,
// "改派 api" → no_capability, "请选择" → need_user, "超出" → out_of_scope),
// else "tool_error".
std::string inferFailReason(std::string_view text);

}  // namespace tevako::kernel::dialogue
