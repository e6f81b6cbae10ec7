#include "kernel/guard/model.h"

#include <algorithm>
#include <tuple>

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
  if (!Guard || !Fatal || !Guard->OnOverflow || Guard->overflowRolled_) return;
  Guard->overflowRolled_ = true;
  Guard->OnOverflow();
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
  if (Complete) return Complete(ctx, r, list, specs, noTools);
  return r.Complete(ctx, list, specs, noTools);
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

core::Result<Message> ChatModel::Generate(const core::Context& ctx, const std::vector<Message>& messages,
                                          const agentfw::CallOptions& options) {
  // 1–2. Circuit and budget.
  if (Guard && Guard->CircuitBlocks(Agent)) {
    return agentfw::assistantMessage(Guard->CircuitFail(kCircuitSay));
  }
  if (Guard) {
    if (core::Status st = Guard->Begin(Agent); !st.ok()) return Guard->Stop(st.error());
  }

  // 3. The tools of this call.
  std::vector<agentfw::ToolInfo> tools = options.tools.empty() ? tools_ : options.tools;
  if (Narrow) tools = Narrow(messages, tools);

  // 4–5. Extra system text and the final round: the working list.
  std::vector<Message> working;
  if (System) {
    if (auto with = appendSystem(messages, System(messages))) working = std::move(*with);
  }
  if (working.empty()) working = messages;
  bool noTools = options.toolChoice == agentfw::ToolChoice::kForbidden;
  if (!noTools) {
    auto rounds = std::count_if(working.begin(), working.end(), [](const Message& m) { return m.role == Role::kAssistant; });
    if (rounds >= iterationLimit() - 1) {
      working.push_back(agentfw::userMessage(std::string(kFinalRound)));
      noTools = true;
    }
  }
  const size_t n = working.size();

  // 6. Compaction, and a local summary past 60 % of the role budget.
  std::vector<llm::ToolSpec> specs = llm::ToolInfosToSpecs(tools);
  std::vector<Message> compacted = compactHistory(working);
  std::vector<Message> list;
  if (auto reused = reuseSummary(compacted)) {
    list = std::move(*reused);
  } else {
    list = compacted;
  }
  bool compactedNow = false;
  int estimate = llm::EstimateTokens(list, specs);
  int budget = Remote.RolePromptBudget();
  if (estimate > 0 && budget > 0 && estimate >= static_cast<int>(budget * kCompactShare)) {
    list = compactNow(working, compacted, "");
    compactedNow = true;
  }

  // 7. Window fit.
  Fitted fit = fitToWindow(list, specs, Remote);
  list = std::move(fit.messages);
  if (fit.fitted) trace("上下文已按窗口裁剪 ", fmt::format("窗口 {}", Remote.ContextWindow()));

  // A cut list, with the scene note for orientation.
  auto emergency = [&](const std::vector<Message>& from) {
    std::vector<Message> cut = emergencyFit(from, Fatal, Remote);
    if (Guard && !core::text::trim(Guard->Scene).empty()) cut.push_back(agentfw::userMessage(Guard->Scene));
    return cut;
  };

  // 8. Emergency fit before the call.
  bool emergencyNow = false;
  if (overWindow(list, specs)) {
    emergencyNow = true;
    if (Guard && Guard->Refresh) Guard->Refresh();
    std::string path = writeContextLog(Guard, working);
    if (!path.empty()) trace("上下文紧急压缩 ", "对话记录=" + path + "，本轮只收尾");
    list = emergency(list);
    trace("上下文紧急压缩 ", "丢掉较早往返，本轮只收尾，不停车");
    runOverflowOnce();
    noTools = true;
    specs.clear();
  }

  // 9. Hard cap and send.
  list = capLocalWindow(list);
  if (Guard && Fatal) Guard->LastPromptTokens = std::max(Guard->LastPromptTokens, llm::EstimateTokens(list, specs));
  core::Result<llm::Completion> reply = send(ctx, list, specs, noTools);

  // 10. The server says the prompt overflows its window.
  if (!reply.ok() && llm::IsContextOverflow(reply.error()) && !emergencyNow) {
    if (!compactedNow) {
      list = capLocalWindow(compactNow(working, compacted, "服务端报超窗口，改摘要后续跑 "));
      reply = send(ctx, list, specs, noTools);
    }
    if (!reply.ok() && llm::IsContextOverflow(reply.error())) {
      list = capLocalWindow(emergency(list));
      trace("上下文紧急压缩 ", "摘要后仍超，本轮只收尾");
      noTools = true;
      specs.clear();
      reply = send(ctx, list, specs, noTools);
    }
  }

  // 11. Failure.
  if (!reply.ok()) {
    const core::Error& err = reply.error();
    if (!Guard) return err;
    trace("模型失败 ", err.message());
    if (llm::IsContextOverflow(err)) {
      Guard->ClearFail(Agent);
      return agentfw::assistantMessage(std::string(Fatal ? kOverflowReplyUser : kOverflowReplyChild));
    }
    return failure(ctx, err);
  }
  llm::Completion c = std::move(*reply);

  // A reply sent back with a nudge: the list last sent, the reply and the
  // nudge go out as one more model call. `refused` tells a budget refusal,
  // which is returned as it is, from a failed request.
  struct Resent {
    core::Result<llm::Completion> reply;
    bool refused = false;
  };
  auto resend = [&](std::string_view title, std::string_view why, std::string answer,
                    std::string_view nudge) -> Resent {
    trace(title, why);
    if (Guard) {
      if (core::Status st = Guard->Begin(Agent); !st.ok()) return {st.error(), true};
    }
    std::vector<Message> next = list;
    next.push_back(agentfw::assistantMessage(std::move(answer)));
    next.push_back(agentfw::userMessage(std::string(nudge)));
    core::Result<llm::Completion> r = send(ctx, next, specs, false);
    list = std::move(next);
    return {std::move(r), false};
  };
  // A failed resend counts like any failure, without the overflow reply.
  auto resendFailed = [&](Resent& r) -> core::Result<Message> {
    if (r.refused || !Guard) return r.reply.error();
    trace("模型失败 ", r.reply.error().message());
    return failure(ctx, r.reply.error());
  };

  // 12. The reception agent only repeated the user's input.
  if (Fatal && !noTools && c.Calls.empty() && llm::EchoesUserBlock(c.Text, lastUserContent(list))) {
    Resent r = resend("复述退回 ", "只复述了用户输入，要求调用函数", c.Text, kEchoNudge);
    if (!r.reply.ok()) return resendFailed(r);
    c = std::move(*r.reply);
  }

  // 13. Calls written as text, and calls that came back broken.
  auto [text, calls] = llm::RecoverTextToolCalls(c.Text, noTools ? std::vector<llm::ToolCall>{} : c.Calls);
  if (!noTools && calls.empty() && llm::HasBrokenToolCall(text)) {
    Resent r = resend("调用格式退回 ", "工具调用没有解析出来，要求缩短或改用局部替换", text, kBrokenCallNudge);
    if (!r.reply.ok()) return resendFailed(r);
    c = std::move(*r.reply);
    std::tie(text, calls) = llm::RecoverTextToolCalls(c.Text, c.Calls);
  }

  // 14. Call ids.
  for (size_t i = 0; i < calls.size(); ++i) {
    if (core::text::trim(calls[i].ID).empty()) calls[i].ID = fmt::format("call_{}_{}", n, i);
  }

  // 15. Success.
  if (Guard) {
    Guard->ClearFail(Agent);
    trace("模型返回 ", llm::SanitizeLog(text) + llm::FormatCalls(calls));
  }
  return llm::AssistantToSchema(text, calls, c.Raw);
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
