#include "kernel/guard/fit.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/guard/internal/estimate.h"
#include "kernel/llm/window.h"

namespace tevako::kernel::guard {

namespace {

using agentfw::Message;
using agentfw::Role;

constexpr size_t kBulkChars = 400;
constexpr int kSystemTokens = 8192;   // system texts, less the specs' share …
constexpr int kSystemFloor = 512;     // … but never below this
constexpr size_t kTaskChars = 8192;
constexpr size_t kSummaryChars = 2048;
constexpr int kNewestFloor = 200;     // the newest message keeps at least this much
constexpr int kEmergencyBudget = 4096;
constexpr size_t kEmergencySystemChars = 1200;
constexpr size_t kEmergencyLastChars = 800;
constexpr size_t kEmergencyKeep = 3;

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// A task handed to an agent: task JSON, or the work list's current items.
bool looksTaskMsg(std::string_view t) {
  return (contains(t, "\"who\"") && contains(t, "\"what\"")) || contains(t, "当前待办") || contains(t, "task JSON");
}

// A summary or handoff sheet that stands for older history.
bool looksSummaryMsg(std::string_view t) {
  return contains(t, "[当前目标]") || contains(t, "----会话交接单----") || contains(t, "历史摘要") ||
         contains(t, "----上下文摘要");
}

// Listings of work files or record identifiers, which the model needs to
// address what it works on: shrunk only when nothing else is left.
bool keepIDList(const Message& m) {
  std::string_view t = m.content;
  if (contains(t, "工件/") || contains(t, "file:工件") || contains(t, "uuid+标题")) return true;
  return std::count(t.begin(), t.end(), '\n') >= 8 && std::count(t.begin(), t.end(), '-') >= 16;
}

void clipRoleSections(std::vector<Message>& list, const std::vector<llm::ToolSpec>& specs) {
  int limit = std::max(kSystemTokens - llm::EstimateTokens({}, specs), kSystemFloor);
  for (Message& m : list) {
    if (m.role == Role::kSystem) {
      m.content = clipSystem(m.content, static_cast<size_t>(limit));
    } else if (looksTaskMsg(m.content)) {
      m.content = core::text::cut(m.content, kTaskChars);
    } else if (looksSummaryMsg(m.content)) {
      m.content = core::text::cut(m.content, kSummaryChars);
    }
  }
}

// A list whose estimate is kept up to date as messages are replaced, so
// that fitting a long history costs one estimate per changed message, not
// one per message per step.
class Tally {
 public:
  Tally(std::vector<Message>& list, const std::vector<llm::ToolSpec>& specs)
      : list_(list), tokens_(list.size()), total_(llm::EstimateTokens({}, specs)) {
    for (size_t i = 0; i < list.size(); ++i) {
      tokens_[i] = internal::messageTokens(list[i]);
      total_ += tokens_[i];
    }
  }
  int total() const { return total_; }
  void replace(size_t i, Message m) {
    total_ -= tokens_[i];
    list_[i] = std::move(m);
    tokens_[i] = internal::messageTokens(list_[i]);
    total_ += tokens_[i];
  }

 private:
  std::vector<Message>& list_;
  std::vector<int> tokens_;
  int total_;
};

}  // namespace

std::string clipSystem(std::string_view text, size_t limit) {
  if (core::text::count(text) <= limit) return std::string(text);
  size_t at = std::min(text.find("\n\n# 当前能力"), text.find("\n\n可参考经验（"));
  if (at == std::string_view::npos) return core::text::cut(text, limit);
  size_t half = limit / 2;
  std::string tail = core::text::cut(text.substr(at), half);
  size_t tailChars = core::text::count(tail);
  size_t allowance = std::max(limit > tailChars ? limit - tailChars : 0, half);
  return core::text::cut(text.substr(0, at), allowance) + tail;
}

std::optional<Message> shrinkMessage(const Message& m) {
  std::optional<Message> out;
  size_t chars = core::text::count(m.content);
  if (chars >= kBulkChars) {
    out = m;
    out->content = fmt::format("（已省略 {} 字；上下文已接近模型窗口。需要原文请重新 readfile）", chars);
  }
  for (size_t i = 0; i < m.toolCalls.size(); ++i) {
    const agentfw::ToolCall& c = m.toolCalls[i];
    // replacenode keeps its arguments: they are the node the model must
    // address again, and compaction already shortened a landed body.
    if (c.name == catalog::kReplaceNode || core::text::count(c.arguments) < kBulkChars) continue;
    if (!out) out = m;
    out->toolCalls[i].arguments = core::json::write(core::json::Json{{"_omit", "上下文已接近模型窗口，函数参数略"}});
    out->toolCalls[i].parsedArguments = nullptr;
  }
  return out;
}

Fitted fitToWindow(const std::vector<Message>& messages, const std::vector<llm::ToolSpec>& specs,
                   const llm::Remote& remote) {
  int budget = remote.RolePromptBudget();
  if (budget <= 0 || budget > kFitBudgetCap) budget = kFitBudgetCap;
  if (llm::EstimateTokens(messages, specs) <= budget) return {messages, false};

  Fitted f{messages, true};
  std::vector<Message>& list = f.messages;
  clipRoleSections(list, specs);
  Tally tally(list, specs);
  if (tally.total() <= budget || list.empty()) return f;

  size_t last = list.size() - 1;
  for (int pass = 0; pass < 2 && tally.total() > budget; ++pass) {
    for (size_t i = 0; i < last && tally.total() > budget; ++i) {
      if (list[i].role == Role::kSystem) continue;
      if (pass == 0 && keepIDList(list[i])) continue;
      if (auto s = shrinkMessage(list[i])) tally.replace(i, std::move(*s));
    }
  }
  if (tally.total() > budget) {
    if (auto s = shrinkMessage(list[last])) tally.replace(last, std::move(*s));
  }
  if (tally.total() > budget) {
    // The allowance counts tokens but is applied as characters: generous
    // for ASCII text, exact for Chinese.
    int share = llm::EstimateTextTokens(list[last].content);
    int allowance = std::max(budget - (tally.total() - share), kNewestFloor);
    Message c = list[last];
    c.content = core::text::cut(c.content, static_cast<size_t>(allowance));
    tally.replace(last, std::move(c));
  }
  return f;
}

std::vector<Message> emergencyFit(const std::vector<Message>& messages, bool closingForUser,
                                  const llm::Remote& remote) {
  int budget = remote.PromptBudget();
  if (budget <= 0) budget = kEmergencyBudget;

  std::optional<size_t> system;
  std::vector<size_t> rest;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (!system && messages[i].role == Role::kSystem) {
      system = i;
    } else {
      rest.push_back(i);
    }
  }
  size_t from = rest.size() > kEmergencyKeep ? rest.size() - kEmergencyKeep : 0;
  while (from < rest.size() && messages[rest[from]].role == Role::kTool) ++from;

  std::vector<Message> list;
  if (system) {
    Message s = messages[*system];
    s.content = core::text::cut(s.content, kEmergencySystemChars);
    s.toolCalls.clear();
    list.push_back(std::move(s));
  }
  size_t keptAt = list.size();
  for (size_t k = from; k < rest.size(); ++k) list.push_back(messages[rest[k]]);

  while (list.size() - keptAt > 1 && llm::EstimateTokens(list, {}) > budget) {
    size_t end = keptAt + 1;
    while (end < list.size() && list[end].role == Role::kTool) ++end;
    list.erase(list.begin() + static_cast<ptrdiff_t>(keptAt), list.begin() + static_cast<ptrdiff_t>(end));
  }
  if (!list.empty() && llm::EstimateTokens(list, {}) > budget) {
    Message& last = list.back();
    last.content = core::text::cut(last.content, kEmergencyLastChars);
    last.toolCalls.clear();
  }
  list.push_back(agentfw::userMessage(
      closingForUser ? "本段材料过长，已丢掉更早的对话。请直接根据剩下的内容回答用户，不要调工具，不要让用户新开对话。"
                     : "本段材料过长，已丢掉更早的工具往返。请只根据剩下的内容收尾：做完了什么、没做完什么。用 JSON "
                       "交回上一层，不要再调工具。"));
  return list;
}

}  // namespace tevako::kernel::guard
