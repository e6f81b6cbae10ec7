// The two gates a fresh run passes before any reception agent is built: a
// scheme the user has just approved, or a continue request on an open work
// list, goes to the plan agent alone with the user's own words, so that no
// reception agent rewrites an order that is already clear.
#pragma once

#include <string_view>

#include "kernel/run/internal/route.h"
#include "kernel/run/runner.h"

namespace tevako::kernel::run::internal {

// The plan agent's note when it goes on with the work list ("<work_id>" is
// part of the text and is not filled in).
inline constexpr std::string_view kContinueInstruction =
    "按程序保管的待办当前项执行。成功 donework，还有下一项继续派，不要等用户说继续。做到限额或需要用户决定再交回。";
// The plan agent's note when an approved scheme is to be carried out.
inline constexpr std::string_view kSchemeInstruction =
    "方案已定，用户原话已要求执行。按方案 setworklist 写入当前会话的工件/chat/<work_id>/清单.md，再按当前项派执行。"
    "不要再出方案，不要等用户再点头。";

// The plan agent with the scheme instruction, the user's text and the
// pending plan as the previous result, when the message approves the
// pending plan: not for a clear-chat request, a new topic, a turn whose
// intent is a topic shift or a rejection, or a blank plan. With no question
// pending, the user's words are first applied to the live list's open
// items; a changed list is logged "执行门" and saved. Not found otherwise.
// The caller logs the gate, marks the work touched and runs the agent.
DirectRun schemeGate(Runner& r, std::string_view userText);

// The plan agent with the continue instruction, the user's text and the
// last reply as the previous result, when the message is continue-like and
// the live list has an open item or a failure waiting for someone to take
// it over: not for a clear-chat or cancel-work request or a new topic.
// Dependencies between sibling items are dropped first; a changed list is
// logged "待办续做" and saved. Not found otherwise.
DirectRun workReplay(Runner& r, std::string_view userText);

}  // namespace tevako::kernel::run::internal
