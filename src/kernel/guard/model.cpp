#include "kernel/guard/model.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/guard/compact.h"
#include "kernel/guard/context_log.h"
#include "kernel/guard/fit.h"
#include "kernel/guard/internal/estimate.h"
#include "kernel/llm/agent_adapter.h"
#include "kernel/llm/mask.h"
#include "kernel/llm/text_calls.h"
#include "kernel/llm/window.h"

namespace tevako::kernel::guard {

namespace {

using agentfw::Message;
using agentfw::Role;

constexpr std::string_view kCircuitSay = "没有进展已熔断，已交回上一层。";
constexpr std::string_view kFinalRound =
    "这是本次最后一轮，不能再调用任何函数。请只根据已有结果整理给上一级的回复：做完了什么、没做完什么、下一步建议。";
constexpr std::string_view kEchoNudge =
    "你只复述了用户输入，没有调用函数。现在必须调用角色表里的函数处理用户输入。只改一个文件就调用 local。不要再输出用户输入原文。";
constexpr std::string_view kBrokenCallNudge =
    "刚才的函数调用格式坏了，没有执行。请缩短这一次的正文，或改用 replacetext / replacenode 只改要动的那一段。"
    "不要把没闭合的工具调用再写一遍。";
constexpr std::string_view kOverflowReplyUser =
    "对话材料过长，已压缩并划断旧上下文。请接着刚才的任务继续说，不必新开对话。";
constexpr std::string_view kOverflowReplyChild =
    "{\"status\":\"failed\",\"reason\":\"context_overflow\",\"say\":\"本段对话过长，已交回。已落盘的改动不要重做。"
    "请按清单当前项立刻再派执行者接着做，不要问用户、不要新开对话。\",\"questions\":[],\"next\":\"按当前项再派\"}";
constexpr double kCompactShare = 0.6;  // of the role budget: fold older rounds into a summary
constexpr int kAnswerRoom = 512;       // tokens the window must keep free for the answer

// `messages` with `text` added to the system message, or a new system
// message in front; nullopt when the text is blank.
std::optional<std::vector<Message>> appendSystem(const std::vector<Message>& messages, std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return std::nullopt;
  std::vector<Message> out;
  out.reserve(messages.size() + 1);
  if (!messages.empty() && messages.front().role == Role::kSystem) {
    out = messages;
    std::string& c = out.front().content;
    while (!c.empty() && c.back() == '\n') c.pop_back();
    c.append("\n\n").append(t);
  } else {
    out.push_back(agentfw::systemMessage(std::string(t)));
    out.insert(out.end(), messages.begin(), messages.end());
  }
  return out;
}

std::string lastUserContent(const std::vector<Message>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->role == Role::kUser) return it->content;
  }
  return {};
}

}  // namespace

std::vector<Message> capLocalWindow(const std::vector<Message>& list) {
  if (llm::EstimateTokens(list, {}) <= kHardPromptCap) return list;
  std::vector<Message> out = list;
  std::vector<int> tokens(out.size());
  int total = 0;
  for (size_t i = 0; i < out.size(); ++i) total += tokens[i] = internal::messageTokens(out[i]);
  // Dropped from a cursor rather than erased one by one, so a huge list
  // costs one pass.
  size_t keepSystem = out.front().role == Role::kSystem ? 1 : 0;
  size_t from = keepSystem;  // the first message not yet dropped after the system one
  auto remaining = [&] { return keepSystem + (out.size() - from); };
  while (total > kHardPromptCap && remaining() >= 2) {
    if (keepSystem && remaining() > 2) {
      total -= tokens[from++];
    } else if (keepSystem) {
      total -= tokens[0];
      keepSystem = 0;
    } else {
      total -= tokens[from++];
    }
  }
  std::vector<Message> kept;
  kept.reserve(remaining());
  if (keepSystem) kept.push_back(std::move(out.front()));
  for (size_t i = from; i < out.size(); ++i) kept.push_back(std::move(out[i]));
  while (!kept.empty() && total > kHardPromptCap) {
    Message& last = kept.back();
    size_t chars = core::text::count(last.content);
    // Halving a text of two characters or fewer no longer shortens it.
    if (chars <= 2 && last.toolCalls.empty()) break;
    total -= internal::messageTokens(last);
    last.content = core::text::prefix(last.content, chars / 2) + "…";
    last.toolCalls.clear();
    total += internal::messageTokens(last);
  }
  return kept;
}

int ChatModel::iterationLimit() const { return llm::IsLocalModel(Remote.BaseURL, Remote.Name) ? 24 : 8; }

void ChatModel::trace(std::string_view title, std::string_view body) const {
  if (Guard) Guard->Note(std::string(title) + Agent, body);
}

void ChatModel::runOverflowOnce() const {
  if (Guard && Fatal) Guard->RunOverflowOnce();
}

bool ChatModel::overWindow(const std::vector<Message>& list, const std::vector<llm::ToolSpec>& specs) const {
  int window = Remote.ContextWindow();
  return window > 0 && llm::EstimateTokens(list, specs) + kAnswerRoom >= window;
}

std::optional<std::vector<Message>> ChatModel::reuseSummary(const std::vector<Message>& compacted) {
  if (compactSheet_.empty()) return std::nullopt;
  HistoryParts parts = splitHistory(compacted);
  std::string_view task = parts.task ? std::string_view(parts.task->content) : std::string_view();
  if (task == compactTask_ && parts.rest.size() >= compactAnchor_) {
    return assembleSummary(parts.system, parts.task, compactSheet_, parts.rest.subspan(compactAnchor_));
  }
  compactTimes_ = 0;
  compactAnchor_ = 0;
  compactSheet_.clear();
  compactTask_.clear();
  return std::nullopt;
}

std::vector<Message> ChatModel::compactNow(const std::vector<Message>& working, const std::vector<Message>& compacted,
                                           std::string_view reason) {
  if (Guard && Guard->Refresh) Guard->Refresh();  // so that Scene is current
  std::string path = writeContextLog(Guard, working);
  ++compactTimes_;
  Spliced s = spliceSummary(compacted, path, compactTimes_, Guard ? std::string_view(Guard->Scene) : "");
  compactAnchor_ = s.folded;
  compactSheet_ = s.summary;
  HistoryParts parts = splitHistory(compacted);
  compactTask_ = parts.task ? parts.task->content : "";
  if (Guard) {
    trace("上下文摘要 ", fmt::format("{}第{}次 对话记录={}", reason, compactTimes_, path));
    runOverflowOnce();
  }
  return std::move(s.messages);
}

core::Result<llm::Completion> ChatModel::send(const core::Context& ctx, const std::vector<Message>& list,
                                              const std::vector<llm::ToolSpec>& specs, bool noTools) {
  trace("发给模型 ", llm::joinTranscript(list, "\n\n"));
  llm::Remote r = Remote;
  if (Guard && Guard->OnDelta) r.Stream = Guard->OnDelta;
  if (!Complete) return r.Complete(ctx, list, specs, noTools);
  // A stand-in for the endpoint answers with the reply as read; it is
  // handed on as the model client hands on its own.
  TEVAKO_ASSIGN_OR_RETURN(llm::Completion reply, Complete(ctx, r, list, specs, noTools));
  return llm::Delivered(std::move(reply), "", noTools);
}

core::Result<Message> ChatModel::failure(const core::Context& ctx, const core::Error& err) {
  Guard->NoteFail(Agent);
  // A child agent ends with the failure as its answer, so its parent can
  // route the item; the reception agent, a stopped turn and a lost login
  // stop the turn.
  if (!Fatal && !ctx.done() && !err.is(core::kCanceled) && !err.is(ErrNeedLogin)) {
    return agentfw::assistantMessage("失败：" + err.message());
  }
  return Guard->Stop(err);
}

// One Generate call: the working state of its steps, grouped by what each
// decides. An Ending is the call's result when a step ends the call there.
class ChatModel::Pass {
 public:
  using Ending = std::optional<core::Result<Message>>;

  Pass(ChatModel& m, const core::Context& ctx) : m_(m), g_(m.Guard), ctx_(ctx) {}

  // 1–2. An open circuit answers with the failed result; the budget may
  // refuse the call.
  Ending admit() {
    if (!g_) return std::nullopt;
    if (g_->CircuitBlocks(m_.Agent)) return agentfw::assistantMessage(g_->CircuitFail(kCircuitSay));
    if (core::Status st = g_->Begin(m_.Agent); !st.ok()) return g_->Stop(st.error());
    return std::nullopt;
  }

  // 3–5. The tools of this call, the extra system text and the final round
  // without tools: the working list.
  void buildWorking(const std::vector<Message>& messages, const agentfw::CallOptions& options) {
    tools_ = options.tools.empty() ? m_.tools_ : options.tools;
    if (m_.Narrow) tools_ = m_.Narrow(messages, tools_);
    if (m_.System) {
      if (auto with = appendSystem(messages, m_.System(messages))) working_ = std::move(*with);
    }
    if (working_.empty()) working_ = messages;
    noTools_ = options.toolChoice == agentfw::ToolChoice::kForbidden;
    if (!noTools_) {
      auto rounds = std::count_if(working_.begin(), working_.end(), [](const Message& m) { return m.role == Role::kAssistant; });
      if (rounds >= m_.iterationLimit() - 1) {
        working_.push_back(agentfw::userMessage(std::string(kFinalRound)));
        noTools_ = true;
      }
    }
  }

  // 6–8. The list to send: compacted, summarised past 60 % of the role
  // budget, fitted to the window, and cut in an emergency when it still
  // does not fit (the round then goes without tools).
  void fitList() {
    specs_ = llm::ToolInfosToSpecs(tools_);
    compacted_ = compactHistory(working_);
    if (auto reused = m_.reuseSummary(compacted_)) {
      list_ = std::move(*reused);
    } else {
      list_ = compacted_;
    }
    int estimate = llm::EstimateTokens(list_, specs_);
    int budget = m_.Remote.RolePromptBudget();
    if (estimate > 0 && budget > 0 && estimate >= static_cast<int>(budget * kCompactShare)) {
      list_ = m_.compactNow(working_, compacted_, "");
      compactedNow_ = true;
    }

    Fitted fit = fitToWindow(list_, specs_, m_.Remote);
    list_ = std::move(fit.messages);
    if (fit.fitted) m_.trace("上下文已按窗口裁剪 ", fmt::format("窗口 {}", m_.Remote.ContextWindow()));

    if (m_.overWindow(list_, specs_)) {
      emergencyNow_ = true;
      if (g_ && g_->Refresh) g_->Refresh();
      std::string path = writeContextLog(g_, working_);
      if (!path.empty()) m_.trace("上下文紧急压缩 ", "对话记录=" + path + "，本轮只收尾");
      list_ = emergency(list_);
      m_.trace("上下文紧急压缩 ", "丢掉较早往返，本轮只收尾，不停车");
      m_.runOverflowOnce();
      noTools_ = true;
      specs_.clear();
    }
  }

  // 9–11. Sends the list under the hard cap; a window overflow reported by
  // the server is met with a summary and then an emergency cut; a failure
  // left becomes a reply or the turn's stop error.
  Ending send() {
    list_ = capLocalWindow(list_);
    if (g_ && m_.Fatal) g_->LastPromptTokens = std::max(g_->LastPromptTokens, llm::EstimateTokens(list_, specs_));
    core::Result<llm::Completion> reply = m_.send(ctx_, list_, specs_, noTools_);

    if (!reply.ok() && llm::IsContextOverflow(reply.error()) && !emergencyNow_) {
      if (!compactedNow_) {
        list_ = capLocalWindow(m_.compactNow(working_, compacted_, "服务端报超窗口，改摘要后续跑 "));
        reply = m_.send(ctx_, list_, specs_, noTools_);
      }
      if (!reply.ok() && llm::IsContextOverflow(reply.error())) {
        list_ = capLocalWindow(emergency(list_));
        m_.trace("上下文紧急压缩 ", "摘要后仍超，本轮只收尾");
        noTools_ = true;
        specs_.clear();
        reply = m_.send(ctx_, list_, specs_, noTools_);
      }
    }

    if (!reply.ok()) {
      const core::Error& err = reply.error();
      if (!g_) return err;
      m_.trace("模型失败 ", err.message());
      if (llm::IsContextOverflow(err)) {
        g_->ClearFail(m_.Agent);
        return agentfw::assistantMessage(std::string(m_.Fatal ? kOverflowReplyUser : kOverflowReplyChild));
      }
      return m_.failure(ctx_, err);
    }
    c_ = std::move(*reply);
    return std::nullopt;
  }

  // 12. The reception agent only repeated the user's input: sent back once.
  Ending nudgeEcho() {
    if (!m_.Fatal || noTools_ || !c_.Calls.empty() || !llm::EchoesUserBlock(c_.Text, lastUserContent(list_))) {
      return std::nullopt;
    }
    return resend("复述退回 ", "只复述了用户输入，要求调用函数", c_.Text, kEchoNudge);
  }

  // 13. A call that came back broken is asked for once more. (The model
  // client took the calls written as text out of the reply's text.)
  Ending retryBrokenCall() {
    if (noTools_ || !c_.Calls.empty() || !c_.BrokenCall) return std::nullopt;
    return resend("调用格式退回 ", "工具调用没有解析出来，要求缩短或改用局部替换", c_.Text, kBrokenCallNudge);
  }

  // 14–15. Calls without ids get "call_N_i" (N the working list's length);
  // the agent's failures are cleared.
  core::Result<Message> answer() {
    std::vector<llm::ToolCall>& calls = c_.Calls;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (core::text::trim(calls[i].ID).empty()) calls[i].ID = fmt::format("call_{}_{}", working_.size(), i);
    }
    if (g_) {
      g_->ClearFail(m_.Agent);
      m_.trace("模型返回 ", llm::SanitizeLog(c_.Text) + llm::FormatCalls(calls));
    }
    return llm::AssistantMessage(std::move(c_.Text), std::move(calls), std::move(c_.Members));
  }

 private:
  // A cut list, with the scene note for orientation.
  std::vector<Message> emergency(const std::vector<Message>& from) const {
    std::vector<Message> cut = emergencyFit(from, m_.Fatal, m_.Remote);
    if (g_ && !core::text::trim(g_->Scene).empty()) cut.push_back(agentfw::userMessage(g_->Scene));
    return cut;
  }

  // Sends the reply back with a nudge: the list last sent, the reply and the
  // nudge go out as one more model call, whose reply takes the first one's
  // place. A budget refusal is returned as it is; a failed request counts
  // like any failure, without the overflow reply.
  Ending resend(std::string_view title, std::string_view why, std::string answer, std::string_view nudge) {
    m_.trace(title, why);
    if (g_) {
      if (core::Status st = g_->Begin(m_.Agent); !st.ok()) return st.error();
    }
    std::vector<Message> next = list_;
    next.push_back(agentfw::assistantMessage(std::move(answer)));
    next.push_back(agentfw::userMessage(std::string(nudge)));
    core::Result<llm::Completion> r = m_.send(ctx_, next, specs_, false);
    list_ = std::move(next);
    if (!r.ok()) {
      if (!g_) return r.error();
      m_.trace("模型失败 ", r.error().message());
      return m_.failure(ctx_, r.error());
    }
    c_ = std::move(*r);
    return std::nullopt;
  }

  ChatModel& m_;
  guard::Guard* g_;
  const core::Context& ctx_;
  std::vector<agentfw::ToolInfo> tools_;
  std::vector<Message> working_;    // the caller's list with the system text and final round
  bool noTools_ = false;            // the call goes without tools
  std::vector<llm::ToolSpec> specs_;
  std::vector<Message> compacted_;  // compactHistory of the working list
  std::vector<Message> list_;       // the list last sent (or to be sent)
  bool compactedNow_ = false;       // this call made a local summary
  bool emergencyNow_ = false;       // this call cut the list in an emergency before sending
  llm::Completion c_;               // the reply, its calls written as text taken out
};

core::Result<Message> ChatModel::Generate(const core::Context& ctx, const std::vector<Message>& messages,
                                          const agentfw::CallOptions& options) {
  Pass pass(*this, ctx);
  if (Pass::Ending e = pass.admit()) return std::move(*e);            // 1–2
  pass.buildWorking(messages, options);                                // 3–5
  pass.fitList();                                                      // 6–8
  if (Pass::Ending e = pass.send()) return std::move(*e);             // 9–11
  if (Pass::Ending e = pass.nudgeEcho()) return std::move(*e);        // 12
  if (Pass::Ending e = pass.retryBrokenCall()) return std::move(*e);  // 13
  return pass.answer();                                                // 14–15
}

core::Result<std::unique_ptr<agentfw::MessageStream>> ChatModel::Stream(const core::Context& ctx,
                                                                        const std::vector<Message>& messages,
                                                                        const agentfw::CallOptions& options) {
  core::Result<Message> m = Generate(ctx, messages, options);
  if (!m.ok()) return std::move(m).error();
  return agentfw::streamOf(std::move(*m));
}

core::Result<std::unique_ptr<agentfw::ChatModel>> ChatModel::WithTools(std::vector<agentfw::ToolInfo> tools) const {
  auto copy = std::make_unique<ChatModel>(*this);
  copy->tools_ = std::move(tools);
  return std::unique_ptr<agentfw::ChatModel>(std::move(copy));
}

}  // namespace tevako::kernel::guard
