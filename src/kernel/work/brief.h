// Plain-text briefs of a work list, for the reception agent's input, the
// hand-off sheet and the answers to progress questions. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

// The brief of an encoded list (Encode's JSON): "" when it gives no items;
// else "未完成待办（<place>）：完成 d / 失败 f / 剩余 r / 共 n", place being
// WorkRoot(work id) + "/清单.md" or "当前会话清单" without a work id, then on
// a new line "下一项：<who> — <what>" for a current item with an executor,
// "已没有未完成项。" when nothing is open, or else describeBlockedFailures
// (or, when that is "", "有未做项被前置挡住，需要先按用户拍板改清单才能继续。").
std::string WorkBrief(std::string_view encodedList);

// The answer to a pure progress question: "当前没有待办。" without items;
// else "进度：完成 d / 失败 f / 剩余 r / 共 n", then on a new line
// "当前在办：<who> — <what>", "已没有未完成项。", or "卡在：" with
// describeBlockedFailures (or "有未做项被前置挡住，需要先处理才能继续。").
std::string ProgressBrief(const WorkList& list);

// The item ids a text mentions ("t3", "T3"; whole words only, so not
// "t12a"), lower-cased, each once, in order.
std::vector<std::string> extractMentionedIDs(std::string_view text);
// True when the text names the item: the last path element of its target
// file, or the first six characters (at least two) of its trimmed goal or
// what.
bool textMentionsItem(std::string_view text, const WorkItem& item);

// The sentence naming the failed items that hold up open items: for each
// failed item (in list order) with open dependants on the same target file,
// "失败项 <id>（<what, 40 characters>）挡住了 <ids joined by 、>"; the
// phrases joined by "；" and closed by "。继续前先按用户拍板改清单（取消或改回待做），再接着派。".
// "" when no failed item holds anything up.
std::string describeBlockedFailures(const WorkList& list);

}  // namespace tevako::kernel::work
