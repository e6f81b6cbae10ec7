// What the turn makes of a reception reply that talked where work was
// wanted: the tests of the reply's words (a hand-over promise, a promise to
// go on, the user's request repeated back, a large task), the yes-or-no
// question put to the model when the tests cannot tell, the hand-back when
// no deeper layer may start, and the user-facing reply wrapped around the
// briefs of the follow-up runs.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "kernel/run/runner.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::run::internal {

// The reception instruction's answer to a request it cannot place.
inline constexpr std::string_view kOffTopicAnswer =
    "我没太理解你指的是哪个网站操作，请补充一下具体要改什么、在哪个页面或文档里。";

// The say promises to hand the task to an executor (a hand-over word and no
// refusal word).
bool replyPromisesExec(std::string_view say);
// The say only promises to go on ("接着做", "这就去做", …).
bool replyIdlePromise(std::string_view say);
// The text trimmed, without a leading "# 用户输入" heading, and with every
// tab, line break, space and ideographic space removed.
std::string compactEcho(std::string_view text);
// The reply merely repeats the user's text (as the reception agent got it,
// references explained): both compacted, the user's longer than 7 code
// points, and the reply equal to it or holding it with at most 12 code
// points more.
bool replyEchoesUser(std::string_view reply, std::string_view userText);
// The user text and the say (joined by a line feed) name a large task.
bool largeExecTask(std::string_view userText, std::string_view say);

// The hand-back when no deeper layer may start: the failure or decision
// hand-back when the list's failure hint asks for one; "" without an open
// item; else what was done and where it is stuck.
std::string layerTopAsk(const work::WorkList& list);

// Asks the reception agent's model, outside the turn's model-call budget,
// whether the task should be handed to an executor; only a clear yes (the
// answer beginning with "YES" or "是", after upper-casing) counts. No ready
// model, a failed call (logged "补派判断失败") or an unclear answer is no.
bool llmShouldDispatch(Runner& r, const core::Context& ctx, std::string_view userText, std::string_view say);

// The turn's say for the user: the user-facing head of `reply`, with the
// follow-up briefs `notes` on a line of their own unless the say already
// holds them; either alone when the other is blank. The context and the
// user text take no part.
std::string wrapUserReply(const core::Context& ctx, std::string_view userText, std::string_view reply,
                          std::string_view notes);

}  // namespace tevako::kernel::run::internal
