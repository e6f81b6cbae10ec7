/*
 * Wraps the calls to agents with the bookkeeping that ties them to the live work list. Each
 * wrapper acts before or after runInner: beforehand the request is filled in and a call that does
 * not fit the current item is refused, afterwards the result is normalised, a failure is routed
 * into the list or a publish verdict is recorded. They share the tool environment, the guard and
 * the dialogue state, any of which may be null and is tested before use. What is set up for an
 * item before its run, such as the work proof, is read again when a failed result is stamped on
 * the list.
 */
#include "kernel/run/internal/decorators.h"

#include <string>
#include <utility>

#include "core/json.h"
#include "core/text.h"
#include "kernel/dialogue/dispatch.h"
#include "kernel/dialogue/result.h"
#include "kernel/guard/errors.h"
#include "kernel/guard/tool.h"
#include "kernel/policy/reject.h"
#include "kernel/routing/fail.h"
#include "kernel/run/internal/agents.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/strings.h"
#include "kernel/tool/api/cover.h"
#include "kernel/tool/capability/capsearch.h"
#include "kernel/tool/page/browse.h"
#include "kernel/tool/proof.h"
#include "kernel/work/task.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kBrowseHeading =
    "网页原文（交给下一个 Agent 时原样放进「前一个 Agent 的结果」，不要改成摘要）：";

using core::text::blank;

// The executors that work on one page at a time.
bool onePage(std::string_view call) { return call == "local" || call == "exec"; }

work::WorkList liveList(const tool::Env* env, const dialogue::State& st) {
  return work::LiveScoped(env ? env->Dir : std::string(), st.WorkID, st.PendingWork);
}

// The pointer reaches into the caller's list, so it is valid only while that list lives and its
// items stay put. Null means that no item is current, which is also the case for an empty list.
const work::WorkItem* currentItem(const work::WorkList& list) {
  const int i = list.CurrentIndex();
  return i < 0 ? nullptr : &list.Items[static_cast<size_t>(i)];
}

}  // namespace

// Adds the user's words, the last exchange and the directory to the request. A call from the plan
// agent also gets the task payload, but only when the current item belongs to the called agent:
// with an item for "local", a call to "exec" goes out with an empty task.
core::Result<std::string> carryHandoffTool::InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) {
  const std::string user = env ? env->User : std::string();
  const std::string lastUser = st ? st->LastUser : std::string();
  const std::string lastReply = st ? st->LastReply : std::string();
  const std::string dir = env ? env->Dir : std::string();

  std::string task;
  if (fromPlan && st) {
    work::WorkList list = liveList(env, *st);
    if (const work::WorkItem* item = currentItem(list); item && item->Who == call) {
      task = work::TaskPayload(list, *item);
      // An item without a target file leaves the guard's work file as it was.
      if (guard && !item->TargetFile.empty()) guard->WorkFile = item->TargetFile;
    }
  }

  const std::string request = dialogue::InjectDispatch(args, user, lastUser, lastReply, dir, task);
  if (fromPlan || !env || call == "plan") return runInner(tc, request);

  // Nested direct dispatches each give the mark back as they found it.
  const bool before = env->DirectDispatch;
  env->DirectDispatch = true;
  core::Result<std::string> out = runInner(tc, request);
  // A failed run comes back as a value, not by leaving the function, so the mark is restored after
  // failures too.
  env->DirectDispatch = before;
  return out;
}

// Lets a call through only when the current item names this agent; without dialogue state there is
// nothing to check and the call passes.
core::Result<std::string> worklistGate::InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) {
  if (!state) return runInner(tc, args);
  work::WorkList list = liveList(env, *state);
  // Written before the checks, so a refused call also leaves the state holding the list that it
  // was judged by.
  state->PendingWork = list.Encode();

  const work::WorkItem* item = currentItem(list);
  // Items without a current one mean a list that is finished or blocked, which needs different
  // advice from a list that was never written.
  if (!item && !list.Items.empty()) {
    return policy::RejectText("worklist_idle", "当前清单没有可派项",
                              "已写入的清单里待办都已完成、失败或被前置挡住，不要再调用 " + call +
                                  "。要接着做：setworklist 写出未完成项；同一编号若改了「谁」或「做什么」，"
                                  "程序会当成新任务重开，不要只把已完成的 t1 再交一遍。");
  }
  if (!item) {
    return policy::RejectText("worklist_empty", "当前没有待办清单",
                              "修改计划必须先 setworklist 写入当前会话的工件/chat/<work_id>/清单.md（每行「谁 | "
                              "做什么」），再按当前项派执行。不要直接调用 " +
                                  call);
  }
  if (item->Who != call) {
    return policy::RejectText("worklist_who", "本轮待办是 " + item->Who + "（" + item->What + "），不能调用 " + call,
                              "先办当前项，成功后 donework");
  }

  // Reached only after every check has passed, so a refused call changes neither the guard's item
  // nor the environment's marks.
  if (guard) {
    guard->WorkItemID = item->ID;
    if (!item->TargetFile.empty()) guard->WorkFile = item->TargetFile;
  }
  if (env) {
    // The reset comes first so that it cannot undo the proof and marks set for this item below.
    tool::ResetChild(env);
    tool::ArmWorkProof(env, item->ID);
    if (onePage(call)) env->WorkOnePage = true;
    env->WorkTouched = true;
    env->WorkWhat = item->What;
  }
  return runInner(tc, args);
}

core::Result<std::string> browseHandoffTool::InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) {
  core::Result<std::string> out = runInner(tc, args);
  if (!out.ok()) return out;
  const std::string pages = tool::page::BrowseHandoff(env);
  if (pages.empty()) return out;
  return *out + "\n\n" + std::string(kBrowseHeading) + "\n" + pages;
}

// Turns a finished or tripped run into result JSON and, on failure, updates the work list. A
// tripped circuit therefore reaches the caller as a failed result and not as an error.
core::Result<std::string> resultWrap::InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) {
  // Marks where this run's calls begin: with 5 recorded before and 8 after, entries 5 to 7 are the
  // run's own.
  const size_t before = guard ? guard->Calls.size() : 0;
  // Emptied first, so that whatever it holds afterwards was asked for during this run.
  if (env) env->NeedCaps.clear();

  core::Result<std::string> out = runInner(tc, args);
  bool tripped = false;
  std::string result;
  std::string errText;
  if (out.ok()) {
    result = *out;
  } else if (out.error().is(guard::ErrCircuitOpen)) {
    // A trip hands up the failed result it made, when it made one.
    tripped = true;
    errText = out.error().message();
    if (const auto* made = out.error().as<guard::CircuitResult>()) result = made->text;
  } else {
    // Any other error goes up untouched, with no change to the list.
    return out;
  }

  std::vector<guard::Call> calls;
  // The call log may have been shortened during the run; the size test then leaves the slice empty
  // and keeps the start iterator inside the log.
  if (guard && guard->Calls.size() >= before) {
    calls.assign(guard->Calls.begin() + static_cast<std::ptrdiff_t>(before), guard->Calls.end());
  }
  if (tripped && blank(result) && guard) result = guard->CircuitFail("没有进展已熔断：" + errText);

  const std::vector<std::string> changed = changedFrom(calls);
  std::string resultJSON = dialogue::AgentResult(result, &changed);
  dialogue::FailResult fail = dialogue::ParseFailResult(resultJSON);

  if (env) {
    std::vector<std::string> needs;
    // Capabilities named during the run take precedence; the rescue is tried only when there are
    // none and the result itself gives the no-capability reason.
    if (!env->NeedCaps.empty()) {
      needs = env->NeedCaps;
      env->NeedCaps.clear();
    } else if (fail.Reason == dialogue::kReasonNoCapability) {
      needs = tool::capability::RescueNoCapability(env, fail.Say);
    }
    if (!needs.empty()) {
      // Starts from a blank failure so that the routing sees only the missing capabilities, while
      // the JSON keeps the child's other fields.
      fail = dialogue::FailResult{};
      fail.Status = std::string(dialogue::kResultFailed);
      fail.Reason = std::string(dialogue::kReasonNeedCapability);
      fail.Needs = needs;
      resultJSON = needCapabilityResult(resultJSON, needs);
    }
  }

  if ((fail.Status == dialogue::kResultFailed || tripped) && env && env->State) {
    // A trip counts as a failure even when the text parsed as something else; a reason that is
    // already there is kept.
    if (tripped && fail.Status != dialogue::kResultFailed) {
      fail.Status = std::string(dialogue::kResultFailed);
      if (fail.Reason.empty()) fail.Reason = std::string(dialogue::kReasonToolError);
    }
    dialogue::State& st = *env->State;
    work::WorkList list = liveList(env, st);
    const work::WorkItem* item = currentItem(list);
    // Only the child the item was given to may fail it; a side call of
    // another agent leaves the list alone.
    if (item && !item->ID.empty() && item->Who == call) {
      // Copied because the list is moved on the next line, and the item pointer reaches into it.
      const std::string id = item->ID;
      list = routing::ApplyFailRoute(std::move(list), id, fail);
      work::StampItemYield(list, id, core::text::trim(env->LastFailErr), env->WorkProof.Changed,
                           env->WorkProof.Refs);
      saveLiveList(env->Dir, st, env->TurnID, env->LastFailErr, std::move(list));
      env->WorkTouched = true;
      env->FailRouted = true;
    }
  }

  // The trip has been turned into a result by now, so the circuit is not left open behind it.
  if (tripped && guard) guard->ClearCircuit();
  return resultJSON;
}

core::Result<std::string> reviewGate::InvokableRun(const agentfw::ToolCallContext& tc, std::string_view args) {
  if (env) tool::ResetChild(env);
  core::Result<std::string> out = runInner(tc, args);
  if (!out.ok() || !env) return out;

  const PublishVerdict v = publishVerdict(*out);
  // Without a verdict in the text, the publish mark and the locks stay as they were.
  if (v.found) {
    tool::SetPublishOK(env, v.pass);
    if (v.pass && guard) guard->ClearPublishLocks();
    // A failed review takes back what the turn already put on the server;
    // the report is the undo's business, not the reviewer's.
    if (!v.pass) (void)tool::api::CoverWritten(env, tool::ctx(env), "", "");
  }
  return out;
}

// Searches the "say" field of a JSON reply, or the whole text when it is not JSON or "say" is
// blank. Both colon widths are accepted. The refusal is tested first, so a text holding both
// verdicts counts as refused; {"say":"发布对象:过"} gives found and passed.
PublishVerdict publishVerdict(std::string_view text) {
  std::string look(text);
  const std::string_view trimmed = core::text::trim(text);
  if (trimmed.starts_with('{')) {
    auto j = core::json::parse(trimmed);
    if (j.ok() && j->is_object()) {
      auto say = j->find("say");
      if (say != j->end() && say->is_string() && !blank(say->get<std::string>())) look = say->get<std::string>();
    }
  }
  if (text::contains(look, "发布对象：不过") || text::contains(look, "发布对象:不过")) return {false, true};
  if (text::contains(look, "发布对象：过") || text::contains(look, "发布对象:过")) return {true, true};
  return {};
}

// Overwrites four keys and keeps the rest of the child's result; input that does not parse to an
// object starts from an empty one.
std::string needCapabilityResult(std::string_view resultJSON, const std::vector<std::string>& names) {
  core::json::Json j = core::json::Json::object();
  if (auto parsed = core::json::parse(resultJSON); parsed.ok() && parsed->is_object()) j = std::move(*parsed);
  j["status"] = std::string(dialogue::kResultFailed);
  j["reason"] = std::string(dialogue::kReasonNeedCapability);
  j["needs"] = names;
  j["say"] = "本项还需要能力：" + text::join(names, "、") +
             "。有清单时程序已把本项改派给能做的执行者（needs 已更新），按清单当前项继续派；没有清单时请派 "
             "exec，并在 request 里写明 needs。";
  return core::json::write(j);
}

}  // namespace tevako::kernel::run::internal
