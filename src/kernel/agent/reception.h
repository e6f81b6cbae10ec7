// The reception agent's instruction, rebuilt for every turn from
// "reception.md": the role table of the agents it may call this turn, the
// numbered dispatch rules and the fixed answer for requests that concern no
// site work. Both the table and the rules change with the outside tools
// configured, since the external-tool agent is offered only with them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "kernel/tool/env.h"

namespace tevako::kernel::agent {

// The order of the role table by call name (not the registry's order).
inline constexpr std::array<std::string_view, 10> kRoleOrder = {
    "guide", "architect", "plan", "local", "api", "paint", "schedule", "exttool", "check", "exec"};

// The answer to a request that concerns no site work ("OFF_TOPIC").
inline constexpr std::string_view kOffTopic =
    "我没太理解你指的是哪个网站操作，请补充一下具体要改什么、在哪个页面或文档里。";

// "reception.md" filled with exactly OFF_TOPIC, ROLE_TABLE (roleTable) and
// DISPATCH_RULES (dispatchRules, with the outside-tools rule when Listed
// holds the external-tool agent). Reads the file on every call.
std::string ReceptionInstruction(tool::Env* e);

// "调用 | 角色 | 职责", then "<call> | <name> | <DescOf>" per listed agent,
// those of kRoleOrder first in that order, then any other listed agent in
// registry order; lines joined by "\n", no final line end.
std::string roleTable(tool::Env* e);

// The numbered dispatch rules ("1. …"), nine, or ten with the outside-tools
// rule (number 3); lines joined by "\n", no final line end.
std::string dispatchRules(bool withOutsideTools);

}  // namespace tevako::kernel::agent
