// The small steps of a work list's life: enriching a planned item from its
// task, the phase an agent works in, accepting the user's confirmation of
// awaiting items, and closing a finished batch into the running summary.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

// Fills what the planner left out, from the task: a blank Goal becomes a
// copy of What; a blank TargetFile the first page path of What; a target
// file is added to Targets; and every word of What (split at white space
// and "，", trimmed of blanks, ",", ";", "，" and "。") that looks like a
// site file or a record id is added to Targets.
void EnrichItemFromWhat(WorkItem& item);

// The phase of an agent by its role label: "exec" for the executors,
// "review" for "验收", "analyze" for "架构设计" and "需求分析"; the planner
// "修改计划" is "exec" when the current item has a target file, targets or
// references, else "analyze"; any other label is "exec" with a current item,
// else "idle".
std::string DetectPhase(std::string_view role, const WorkList& list);

// Closes a batch: the note (cut to 120 characters with "…", trimmed, or
// "上一批待办已处理完" when empty) becomes the line "[已完成项] " + note,
// appended to the trimmed summary on a new line (the whole cut to 800
// characters with "…"). Returns the new pending-work text, which is always
// empty, and the new summary.
std::pair<std::string, std::string> CloseTask(std::string_view summary, std::string_view note);

struct AcceptResult {
  WorkList list;
  std::string note;
  bool accepted = false;
};
// Takes the user's message as the answer to the items that await
// confirmation. Applies only when the message, with its references made
// plain and trimmed, is not empty, the list is held up only by awaiting
// items, and the message is not an explicit new task that does not refer
// back to the topic; otherwise the list comes back unchanged, with no note
// and false. When it applies, every item (whatever its status) loses its
// "待确认：" constraints and, when it had any, gains "用户决定：" + the text
// (cut to 80 characters with "…"); the note is "已记下拍板，待确认项恢复可派".
// The given list is never changed.
AcceptResult AcceptAwaitingConfirm(const WorkList& list, std::string_view message);

}  // namespace tevako::kernel::work
