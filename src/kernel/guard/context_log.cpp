/*
 * Saves an agent's conversation as a Markdown log in its work item's folder and builds the shorter
 * message list that can take the place of a long history. Writing resolves the folder first, then
 * reads the old log, cuts it at the current run's section and writes the whole file again.
 * Splicing divides the history into system message, task and rest, condenses the older part of the
 * rest into a summary and joins the pieces with a short tail. The two halves meet in the log path,
 * which the summary quotes so that the model can look up details. Failures while writing are
 * traced and reported as an empty path.
 */
#include "kernel/guard/context_log.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/confine.h"
#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/work/workspace.h"
#include "kernel/guard/guard.h"
#include "kernel/llm/agent_adapter.h"
#include "kernel/llm/trace.h"
#include "kernel/llm/window.h"

namespace tevako::kernel::guard {

namespace {

using agentfw::Message;
using agentfw::Role;

constexpr std::string_view kHeader = "# 对话记录\n\n按轮次分段。缺细节用 readartifact 读其中一段，不要把整份贴回窗口。";
// Together with the run marker this finds a run's section in an existing log, so a changed value
// would no longer match sections already on disk.
constexpr std::string_view kSeparator = "\n---\n";
// Must stay the beginning of both summary headings in localContextSummary, which uses it to tell
// an earlier summary from a real user request.
constexpr std::string_view kSummaryMark = "----上下文摘要";
constexpr size_t kKeepTail = 3;
constexpr size_t kGoalChars = 400;
constexpr size_t kMaxIDs = 24;
constexpr size_t kIDNameChars = 80;
constexpr int kTaskTokens = 8192;
constexpr size_t kTaskChars = 8192;

std::string orNone(std::string_view v) {
  std::string_view t = core::text::trim(v);
  return t.empty() ? "无" : std::string(t);
}

std::string joinList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += "、";
    out += items[i];
  }
  return out;
}

// Dereferences the guard's clock, so it must be set before a log is written.
void traceFailure(const Guard& g, std::string_view what) {
  llm::AppendEvent(g.Dir, "上下文落盘失败", what, g.SessionID, g.RunID, g.WorkID, "", *g.clock);
}

}  // namespace

// Without a usable WorkID the path comes from the session, and a null guard or blank session uses
// "w-session". A session folder beginning "j-" or "job-" goes under 工件/job, any other under
// 工件/chat.
std::string contextLogRel(const Guard* g) {
  // The item's folder as the scene files name it: an id from the model
  // never leads out of the work folder.
  const std::string item = work::itemFolder(g ? std::string_view(g->WorkItemID) : std::string_view());
  std::string root;
  if (g && !core::text::trim(g->WorkID).empty()) {
    // The work folder of the list, so the log lies beside the item's scene files.
    root = work::WorkRoot(g->WorkID);
  } else {
    std::string_view session = g ? core::text::trim(g->SessionID) : std::string_view();
    std::string folder = session.empty() ? "w-session" : work::safeWorkID(session);
    std::string kind = folder.starts_with("j-") || folder.starts_with("job-") ? "job" : "chat";
    root = "工件/" + kind + "/" + folder;
  }
  return root + "/" + item + "/对话.md";
}

std::string writeContextLog(const Guard* g, const std::vector<Message>& messages) {
  if (!g || core::text::trim(g->Dir).empty()) return {};
  std::string rel = contextLogRel(g);
  // The folder as it really lies inside the site: a link on the way that
  // leads out is refused, so the log is neither read from (and copied into
  // the site) nor written to a place outside it.
  auto folder = work::madeWorkFolder(g->Dir, core::path::dir(rel));
  if (!folder.ok()) {
    traceFailure(*g, folder.error().message());
    return {};
  }
  const std::filesystem::path file = std::filesystem::path(*folder) / "对话.md";
  // The closing " -->" is part of the search text, so run "r1" does not match the section of run
  // "r12".
  std::string marker = fmt::format("<!-- run:{} -->", core::text::trim(g->RunID));
  std::string base;
  // The log itself may be a link: read only what lies inside the site.
  auto inside = core::confine(g->Dir, rel);
  // A refused path becomes a read error, and like a missing or blank log it makes the text start
  // from the header alone.
  auto old = inside.ok() ? core::readFile(*inside) : core::Result<std::string>(inside.error());
  if (old.ok() && !core::text::trim(*old).empty()) {
    // This run's section (and whatever came after it) is written anew.
    base = std::move(*old);
    size_t at = base.find(std::string(kSeparator) + marker);
    if (at != std::string::npos) base.resize(at);
  } else {
    base = kHeader;
  }
  std::string text = base;
  text.append(kSeparator).append(marker).append("\n").append(llm::joinTranscript(messages, kSeparator));
  if (auto st = core::writeFileAtomic(file, text, core::kModeFile); !st.ok()) {
    traceFailure(*g, st.error().message());
    return {};
  }
  return rel;
}

std::string Guard::FlushDialog(const std::vector<Message>& messages) const { return writeContextLog(this, messages); }

// A name holding .html or .md is decided by its length alone, at most 79 characters. Other tokens
// need 8 bytes, a hyphen and otherwise only hex digits: "12ab-34cd" passes, "read-file" fails at
// "r".
bool looksContextID(std::string_view token) {
  if (token.starts_with("工件/") || token.starts_with("网页/") || token.starts_with("草稿/")) return true;
  if (token.find(".html") != std::string_view::npos || token.find(".md") != std::string_view::npos) {
    return core::text::count(token) < kIDNameChars;
  }
  if (token.size() < 8 || token.find('-') == std::string_view::npos) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The cap counts what `ids` already holds, so it spans all calls that share the list. From
// {"path":"a.html","id":"12ab-34cd"} the quotes cut out a.html and 12ab-34cd, while path, id and
// the colons fail the test.
void appendIDs(std::vector<std::string>& ids, std::string_view text) {
  constexpr std::string_view kCuts = "\t\n \"',[]{}";
  size_t at = 0;
  while (at < text.size() && ids.size() < kMaxIDs) {
    size_t end = text.find_first_of(kCuts, at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = core::text::trim(text.substr(at, end - at));
    if (!token.empty() && looksContextID(token) && std::find(ids.begin(), ids.end(), token) == ids.end()) {
      ids.emplace_back(token);
    }
    at = end + 1;
  }
}

std::string localContextSummary(std::span<const Message> folded, bool taskPresent, std::string_view logPath,
                                int count, std::string_view scene) {
  std::string goal;
  if (taskPresent) {
    goal = "见上面的任务原文（未压缩）";
  } else {
    // Searches from the newest message back, so the latest request wins. Summaries are stored as
    // user messages too and must be skipped, or an old summary would become the goal.
    for (auto it = folded.rbegin(); it != folded.rend(); ++it) {
      if (it->role != Role::kUser) continue;
      std::string_view c = core::text::trim(it->content);
      if (c.empty() || c.find(kSummaryMark) != std::string_view::npos) continue;
      goal = core::text::cut(c, kGoalChars);
      break;
    }
  }
  std::vector<std::string> tools;
  std::vector<std::string> ids;
  for (const Message& m : folded) {
    for (const agentfw::ToolCall& c : m.toolCalls) {
      if (!c.name.empty() && std::find(tools.begin(), tools.end(), c.name) == tools.end()) tools.push_back(c.name);
      appendIDs(ids, c.arguments);
    }
    // Messages are scanned oldest first, arguments before content, so once the cap is reached
    // identifiers from later messages are left out.
    appendIDs(ids, m.content);
  }

  std::string out = count > 0 ? fmt::format("----上下文摘要（第 {} 次）----", count) : "----上下文摘要----";
  out += "\n目标：" + orNone(goal);
  out += "\n已调用：" + orNone(joinList(tools));
  out += "\n关键标识：" + orNone(joinList(ids));
  std::string_view sceneNote = core::text::trim(scene);
  if (!sceneNote.empty()) out.append("\n").append(sceneNote);
  // An empty path, which writeContextLog also returns on failure, selects wording that does not
  // send the model to a log.
  if (!logPath.empty()) {
    out.append("\n对话记录：").append(logPath);
    out += "\n路径只作索引，不要把对话整份读进窗口。缺一段时用 readartifact 按轮次读上面的文件。接着做当前任务。";
  } else {
    out += "\n较早的工具往返已省略。接着做当前任务，不要让用户新开对话。";
  }
  return std::string(core::text::trim(out));
}

std::vector<Message> assembleSummary(const Message* system, const Message* task, std::string_view summary,
                                     std::span<const Message> tail) {
  std::vector<Message> out;
  out.reserve(tail.size() + 3);
  if (system) out.push_back(*system);
  if (task) {
    out.push_back(*task);
    // The limit is tested in estimated tokens, but the cut uses kTaskChars. Only the copy in `out`
    // is shortened.
    if (llm::EstimateTextTokens(task->content) > kTaskTokens) {
      out.back().content = core::text::cut(task->content, kTaskChars);
    }
  }
  out.push_back(agentfw::userMessage(std::string(summary)));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The returned pointers and span refer into `messages`, which must outlive them unchanged. At most
// one system message and one user message after it are taken; a system message that follows the
// task stays in the rest.
HistoryParts splitHistory(const std::vector<Message>& messages) {
  HistoryParts parts;
  // The system and task messages can only stand before every other
  // message, so the rest is the list after them.
  size_t head = 0;
  for (; head < messages.size(); ++head) {
    const Message& m = messages[head];
    if (!parts.system && !parts.task && m.role == Role::kSystem) {
      parts.system = &m;
    } else if (!parts.task && m.role == Role::kUser) {
      parts.task = &m;
    } else {
      break;
    }
  }
  parts.rest = std::span<const Message>(messages).subspan(head);
  return parts;
}

// With 10 messages in the rest the fold starts at 7; if 6 and 7 are tool results and 5 is the
// assistant message that called them, it moves back to 5 and five messages stay. Only when tool
// results reach back to the start does it move forward past them.
Spliced spliceSummary(const std::vector<Message>& messages, std::string_view logPath, int count,
                      std::string_view scene) {
  HistoryParts parts = splitHistory(messages);
  std::span<const Message> rest = parts.rest;
  // The kept tail must not begin with the result of a call it does not hold.
  size_t fold = rest.size() > kKeepTail ? rest.size() - kKeepTail : 0;
  while (fold > 0 && rest[fold].role == Role::kTool) --fold;
  while (fold < rest.size() && rest[fold].role == Role::kTool) ++fold;

  Spliced s;
  // Counts messages of the rest only, so a system or task message at the head is not included.
  s.folded = fold;
  s.summary = localContextSummary(rest.first(fold), parts.task != nullptr, logPath, count, scene);
  s.messages = assembleSummary(parts.system, parts.task, s.summary, rest.subspan(fold));
  return s;
}

}  // namespace tevako::kernel::guard
