// The item context log and the local context summary.
//
// When an agent's history grows past its share of the model window, the
// guarded chat model replaces the older part by a short summary, written
// without a model call, and keeps the whole history on disk so that the
// agent can read back what it needs:
//
// - the item context log "对话.md": one Markdown file per work item (or per
//   turn when no item is current) in the item's folder of the work folder,
//   beside the item's scene files. It holds one section per run with the
//   agent's whole message list as the model would have seen it. Layout:
//     "# 对话记录\n\n按轮次分段。缺细节用 readartifact 读其中一段，不要把整份贴回窗口。"
//     then per run "\n---\n<!-- run:RUN -->\n" and the transcript, whose
//     messages are separated by "\n---\n" (so readers address the log by
//     segment number).
// - the local context summary: one user message listing the goal, the
//   tools called, the key identifiers met, the scene note and where the log
//   lies, spliced into the history in place of the folded messages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/message.h"

namespace tevako::kernel::guard {

class Guard;

// The log's path relative to the site folder: WorkRoot of the guard's work
// id (when not blank) + "/" + item + "/对话.md", where item is the folder
// of WorkItemID (work::itemFolder: made safe, "turn" when blank). Without a work id the folder is named after the
// session id ("/", "\" and ".." made "_"), or "w-session" without one, in
// "工件/job" for sessions beginning "j-" or "job-", else "工件/chat". Without
// a guard: 工件/chat/w-session/turn/对话.md.
std::string contextLogRel(const Guard* g);

// Writes `messages` as the section of the guard's run in the log, replacing
// that section (and any written after it) and keeping earlier runs' ones;
// the file is replaced atomically. A blank run id is a run id like any
// other. Returns the relative path, or "" when nothing was written (no
// guard, a blank Dir, or a folder or file that could not be written, which
// is traced as "上下文落盘失败" with the error text).
std::string writeContextLog(const Guard* g, const std::vector<agentfw::Message>& messages);

// A history split the way summaries see it: the system message (a system
// message before any other), the task message (the first user message
// before any other message but the system one) and the rest, in order.
// Both pointers point into the split list, which must outlive the parts.
struct HistoryParts {
  const agentfw::Message* system = nullptr;
  const agentfw::Message* task = nullptr;
  std::span<const agentfw::Message> rest;
};
HistoryParts splitHistory(const std::vector<agentfw::Message>& messages);

// The result of folding the older part of a history into a summary.
struct Spliced {
  std::vector<agentfw::Message> messages;
  size_t folded = 0;    // how many rest messages the summary stands for
  std::string summary;  // the summary text
};

// Splits the history (splitHistory) and folds all but the last three rest messages (never
// starting the kept tail with a tool result, and folding leading tool
// results without their call) into a summary, and assembles the new list.
// `count` is the caller's number of compactions including this one; `scene`
// the guard's scene note.
Spliced spliceSummary(const std::vector<agentfw::Message>& messages, std::string_view logPath, int count,
                      std::string_view scene);

// The summary text of `folded`: the headline (with the compaction count
// when positive), "目标：" (the task stays above when `taskPresent`, else the
// last folded user text cut to 400 characters), "已调用：" (distinct tool
// names in order), "关键标识：" (up to 24 identifiers from arguments and
// contents), the scene, and where the log lies (or that older rounds were
// left out). Blank values are written "无".
std::string localContextSummary(std::span<const agentfw::Message> folded, bool taskPresent, std::string_view logPath,
                                int count, std::string_view scene);

// The system message (when given), the task message (when given; cut to
// 8192 characters when its estimate exceeds 8192 tokens), a user message
// holding `summary`, then `tail`.
std::vector<agentfw::Message> assembleSummary(const agentfw::Message* system, const agentfw::Message* task,
                                              std::string_view summary, std::span<const agentfw::Message> tail);

// `ids` with every token of `text` (split at tabs, line feeds, blanks,
// quotes, commas and brackets) that looksContextID added once, up to 24.
void appendIDs(std::vector<std::string>& ids, std::string_view text);

// Work, page and draft paths ("工件/", "网页/", "草稿/"), other names holding
// ".html" or ".md" shorter than 80 characters, and UUID-like tokens (at least
// 8 characters of hexadecimal digits and "-", with a "-").
bool looksContextID(std::string_view token);

}  // namespace tevako::kernel::guard
