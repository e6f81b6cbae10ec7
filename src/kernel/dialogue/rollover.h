// Rolling a long conversation over: when the context fills up, the running
// summary is replaced by a hand-off sheet that tells the next agent the
// goal, what is done, the key identifiers, what is open and the user's
// standing constraints, followed by the work folder's index paths. Only
// State::Summary changes; the caller moves the topic cut and saves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/dialogue/state.h"

namespace tevako::kernel::dialogue {

// "----会话交接单----" and the lines 目标, 已完成, 关键标识, 未完成, 用户约定, each
// "label：value" with the value trimmed, "无" when empty, cut to 400
// characters with "…"; the whole trimmed.
std::string BuildHandoffSheet(std::string_view goal, std::string_view done, std::string_view ids,
                              std::string_view open, std::string_view constraints);

struct SummaryParts {
  std::string goal;
  std::string done;
  std::string agreements;
  bool operator==(const SummaryParts&) const = default;
};
// The last "[当前目标]", "[已完成项]" and "[约定与待办]" lines of the
// summary; without any, the goal is the whole summary cut to 200
// characters with "…". A summary that is still a hand-off sheet gives its
// 目标, 已完成 and 未完成 values ("无" empty; an open part that was the work
// brief is left out, the brief being made anew), so a second rollover does
// not cut the old sheet into the goal of the new one.
SummaryParts splitSummarySlots(std::string_view summary);
// The refs, targets and inputs of every item of the work-list JSON, each
// once, joined by "、".
std::string workIDHints(std::string_view workJSON);
// "不发布" and "仅草稿" for the set flags, joined by "；".
std::string formatConstraints(const SessionConstraints& c);
// The sheet followed by the work folder's four index paths, when the state
// has a work id and the sheet names no work folder ("工件/chat/",
// "工件/job/"); otherwise the sheet unchanged.
std::string withWorkPaths(const State* state, std::string_view sheet);

// Rolls over when `used` (prompt tokens of the last call; when below 1 the
// characters of the summary plus those of `recent`) reaches 0.6 ×
// min(window, 65536): the summary becomes `sheet` (trimmed), or when that
// is empty a sheet built from the summary slots, the work list and the
// constraints, with the work paths. False for a null state, a window below
// 1 or a used size below the threshold.
bool ApplyRolloverSheet(State* state, int64_t window, int64_t used, std::string_view recent,
                        std::string_view sheet);
// The same roll-over without a threshold (after the context overflowed).
void ForceRollover(State* state, std::string_view sheet);

}  // namespace tevako::kernel::dialogue
