/*
 * Puts an agent's question to the user by interrupting the run, and gives back the answer when the
 * same call is made again. Saved interrupt state tells the two passes apart: without it the
 * arguments are checked, the ask is counted in the session's constraints and the run is
 * interrupted; with it the arguments are not read again and nothing is counted.
 */
#include "kernel/tool/work/askuser.h"

#include "agentfw/interrupt.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/dialogue/reply.h"
#include "kernel/llm/tool_args.h"

namespace tevako::kernel::tool::work {

namespace {

using core::text::trim;

constexpr std::string_view kNoQuestions = "失败：没有写要问的问题";
constexpr std::string_view kPlanNotQuestion =
    "失败：这是方案或步骤，不是缺信息。不要调用 askuser。把方案写在回复里交回；用户要执行时由程序派计划。";
constexpr std::string_view kAskedTwice = "失败：同一任务已经追问两次。按已有信息把结论交回，不要再调用 askuser。";
constexpr std::string_view kNoAnswer = "用户没有回答，按已有信息继续。";

}  // namespace

core::Result<agentfw::ToolInfo> AskUser::Info(const core::Context&) {
  return agentfw::ToolInfo{std::string(catalog::kAskUser),
                           "向用户追问，等用户回答后再继续。只在缺信息或高风险操作前使用",
                           {{"questions", "要问用户的问题，一行一条", agentfw::ParamType::kString, true}}};
}

core::Result<std::string> AskUser::InvokableRun(const agentfw::ToolCallContext& tc, std::string_view argumentsJson) {
  if (std::optional<core::json::Json> saved = agentfw::GetInterruptState(tc)) {
    const agentfw::ResumeContext resume = agentfw::GetResumeContext(tc);
    if (!resume.isResumeTarget) {
      // Another question of this run is being answered: this one still
      // waits, under the same interrupt id.
      return agentfw::Interrupt(tc, *saved, *saved);
    }
    const std::string_view answer = resume.data ? trim(*resume.data) : std::string_view();
    if (answer.empty()) return std::string(kNoAnswer);
    // A non-empty answer implies that data is set, so the dereference holds; the trace gets the
    // untrimmed text.
    trace(Env, "用户回答 " + Agent, *resume.data);
    return "用户回答：" + std::string(answer);
  }

  const auto args = llm::ParseToolArgs(argumentsJson);
  auto it = args.find("questions");
  const std::string questions(it == args.end() ? std::string_view() : trim(it->second));
  if (questions.empty()) return std::string(kNoQuestions);
  // The limit counts characters, not bytes: 300 pass, 301 are refused. This runs before the
  // counting below, so a refused text uses up no ask.
  if (dialogue::PlanShaped(questions) || core::text::count(questions) > kAskMaxChars) {
    return std::string(kPlanNotQuestion);
  }
  dialogue::State* state = Env ? Env->State : nullptr;
  if (state && state->Constraints.AskWho == Agent && state->Constraints.AskN >= kAsksPerAgent) {
    return std::string(kAskedTwice);
  }
  if (Env) {
    Env->Asked = Agent;
    if (state) {
      dialogue::SessionConstraints& c = state->Constraints;
      // AskN counts asks in a row by one agent. Asks by A, A and then B leave AskWho = B and AskN
      // = 1.
      if (c.AskWho == Agent) {
        ++c.AskN;
      } else {
        c.AskWho = Agent;
        c.AskN = 1;
      }
    }
    trace(Env, "追问用户 " + Agent, questions);
  }
  // The questions are passed twice: as the info shown for the interrupt and as the state that
  // GetInterruptState finds on the next call.
  return agentfw::Interrupt(tc, questions, questions);
}

}  // namespace tevako::kernel::tool::work
