/*
 * Judges what a reply says against what the user asked, and composes texts about the state of the
 * work. Most checks are substring searches over fixed word lists; llmShouldDispatch asks a model
 * instead and takes every doubt as no. The echo check first brings both texts into one compact
 * form and then compares them by characters.
 */
#include "kernel/run/internal/talk.h"

#include <array>
#include <string>
#include <vector>

#include "agentfw/message.h"
#include "core/text.h"
#include "kernel/dialogue/reply.h"
#include "kernel/llm/refs.h"
#include "kernel/routing/reroute.h"
#include "kernel/run/internal/agents.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::run::internal {
namespace {

using namespace std::string_view_literals;

constexpr std::array kRefusalWords{"不要交给执行"sv, "先别执行"sv, "不要执行"sv};
constexpr std::array kHandOverWords{"交给执行"sv,     "交执行环节"sv,   "交给执行环节"sv,
                                    "请上一层改派"sv, "请接待改派"sv,   "请修改计划改派"sv};
constexpr std::array kIdlePromiseWords{"接着推"sv,   "这就去做"sv, "接着做"sv,   "马上去做"sv,
                                       "现在就做"sv, "这就开始"sv, "这就去"sv,   "马上就做"sv};
constexpr std::array kLargeTaskWords{"整站"sv,     "多页"sv,     "全部页面"sv, "所有页面"sv, "一批"sv,
                                     "先写后发"sv, "对齐链接"sv, "多个页面"sv, "各页"sv,     "整页"sv,
                                     "多处"sv,     "地方大"sv,   "查找替换"sv};

// An echo is only worth catching when the request is longer than this.
constexpr size_t kEchoMinChars = 7;
// How much a reply may add around the user's words and still be an echo.
constexpr size_t kEchoSlack = 12;

constexpr std::string_view kDispatchSystem = "你只判断要不要把当前任务补派给执行 Agent。只回答 YES 或 NO。";

// Searching bytes is enough: in valid UTF-8 a whole word cannot match from the middle of another
// character.
template <size_t N>
bool containsAny(std::string_view s, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (s.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::string orNone(std::string_view s) {
  std::string t(core::text::trim(s));
  return t.empty() ? std::string("无") : t;
}

// Falls back from What to Goal to the bare ID, so an item with blank texts can still be named.
std::string itemLabel(const work::WorkItem& item) {
  std::string_view what = core::text::trim(item.What);
  if (!what.empty()) return std::string(what);
  std::string_view goal = core::text::trim(item.Goal);
  if (!goal.empty()) return std::string(goal);
  return item.ID;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool replyPromisesExec(std::string_view say) {
  std::string_view s = core::text::trim(say);
  // Refusals must be tested first, because "不要交给执行" contains the hand-over phrase "交给执行" and would
  // otherwise count as a promise.
  if (s.empty() || containsAny(s, kRefusalWords)) return false;
  return containsAny(s, kHandOverWords);
}

bool replyIdlePromise(std::string_view say) {
  std::string_view s = core::text::trim(say);
  return !s.empty() && containsAny(s, kIdlePromiseWords);
}

// Drops the input heading, if the text opens with it, and all blanks including the full-width
// space: "# 用户输入", a line break and "改 标题" become "改标题". Layout differences thus cannot hide an
// echo.
std::string compactEcho(std::string_view text) {
  constexpr std::string_view kHeading = "# 用户输入";
  std::string_view s = core::text::trim(text);
  if (startsWith(s, kHeading)) s = core::text::trim(s.substr(kHeading.size()));
  std::u32string out;
  for (char32_t c : text::toChars(s)) {
    if (c == U'\t' || c == U'\n' || c == U'\r' || c == U' ' || c == U'\u3000') continue;
    out.push_back(c);
  }
  return text::toUtf8(out);
}

bool replyEchoesUser(std::string_view reply, std::string_view userText) {
  const std::u32string a = text::toChars(compactEcho(reply));
  const std::u32string b = text::toChars(compactEcho(llm::ClarifyRefs(userText)));
  // Sizes are in characters, not bytes. A request of seven characters or fewer is never an echo,
  // since short phrases recur in honest replies.
  if (a.empty() || b.empty() || b.size() <= kEchoMinChars) return false;
  if (a == b) return true;
  if (a.find(b) == std::u32string::npos) return false;
  // The reply contains the request here, so the subtraction cannot wrap below zero. For a request
  // of 10 characters, a reply of 22 is still an echo and one of 23 is not.
  return a.size() - b.size() <= kEchoSlack;
}

bool largeExecTask(std::string_view userText, std::string_view say) {
  std::string joined(userText);
  // The line break keeps a word from forming across the seam: a request ending in "整" and a reply
  // starting with "页" must not read as "整页".
  joined += '\n';
  joined += say;
  return containsAny(joined, kLargeTaskWords);
}

// The route hint goes first, so a hand-back or a question for the user is returned even when no
// item is pending. Without such a hint, a list with nothing open gives an empty text.
std::string layerTopAsk(const work::WorkList& list) {
  const std::string hint = routing::RouteHint(list);
  if (hint == "换路" || hint == "用户") return routing::FailHandback(list);
  if (hint == "接待") return routing::NeedUserAsk(list);
  if (!list.HasPending()) return "";

  std::vector<std::string> done;
  for (const work::WorkItem& item : list.Items) {
    if (core::text::trim(item.Status) == "done") done.push_back(itemLabel(item));
  }
  const std::string donePart = done.empty() ? std::string("无") : text::join(done, "、");
  const work::WorkItem cur = list.Current();
  const std::string name = cur.ID.empty() ? std::string("当前项") : cur.ID;
  // With one done item "写首页" and the current item T2 "发布", this gives "已做成：写首页。卡在 T2（发布）。".
  return "已做成：" + donePart + "。卡在 " + name + "（" + itemLabel(cur) + "）。";
}

// Only a clear yes dispatches. A model that is not ready, a failed call and an unexpected answer
// all give false, so doubt never starts an execution.
bool llmShouldDispatch(Runner& r, const core::Context& ctx, std::string_view userText, std::string_view say) {
  const llm::Remote model = agentModel(r, "接待");
  if (!model.Ready()) return false;

  const std::vector<std::string> lines{
      "只回答 YES 或 NO。",
      "用户原话：" + std::string(core::text::trim(userText)),
      "接待回复：" + std::string(core::text::trim(say)),
      "待回答问题：" + orNone(r.State.PendingQuestion),
      "上一层执行 Agent：" + orNone(r.State.LastAgent),
      "判断：用户是要继续改/检查/执行，而接待没有把任务交给执行 Agent？要补派就 YES，否则 NO。",
  };
  const std::vector<agentfw::Message> messages{agentfw::systemMessage(std::string(kDispatchSystem)),
                                               agentfw::userMessage(text::join(lines, "\n"))};
  // Straight to the model client: this question is the kernel's own and
  // must not count against the turn's model calls.
  core::Result<llm::Completion> reply = r.complete ? r.complete(ctx, model, messages, {}, true)
                                                   : model.Complete(ctx, messages, {}, true);
  if (!reply) {
    note(r, "补派判断失败", reply.error().message());
    return false;
  }
  std::string answer(core::text::trim(llm::PlainRefs(reply->Text)));
  // Only ASCII letters are raised; the bytes of Chinese characters lie outside a to z and stay
  // intact. "yes." becomes "YES." and passes, while "是" is matched as it stands.
  for (char& c : answer) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (startsWith(answer, "NO") || startsWith(answer, "否")) return false;
  return startsWith(answer, "YES") || startsWith(answer, "是");
}

// The notes go on a line of their own below the reply, unless the reply already contains them word
// for word. When one of the two is empty, the other is returned alone.
std::string wrapUserReply(const core::Context&, std::string_view, std::string_view reply, std::string_view notes) {
  std::string say(core::text::trim(dialogue::UserSay(reply, "")));
  const std::string n(core::text::trim(notes));
  if (n.empty()) return say;
  if (say.empty()) return n;
  if (say.find(n) == std::string::npos) return say + "\n" + n;
  return say;
}

}  // namespace tevako::kernel::run::internal
