/*
 * Replaces a dialogue's summary with a hand-off sheet once its context is full enough.
 * ApplyRolloverSheet tests the fill level and ForceRollover does not; both end in rollOver, which
 * takes the given sheet or builds one from the old summary, the pending work and the constraints,
 * then adds the work paths. As the sheet becomes the new summary, splitSummarySlots can read it
 * back, which carries goal, finished and open parts into the next rollover.
 */
#include "kernel/dialogue/rollover.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "kernel/dialogue/reply.h"
#include "kernel/text/strings.h"
#include "kernel/work/brief.h"
#include "kernel/work/workspace.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::dialogue {

using namespace text;
using namespace work;

namespace {


// Applies to each value of the sheet separately, so a long list of finished items cannot push out
// the goal or the user's constraints.
constexpr size_t kValueMax = 400;

// "无" keeps a label from standing without a value; sheetParts turns it back into an empty string.
std::string sheetValue(std::string_view v) {
  const std::string_view t = core::text::trim(v);
  return t.empty() ? std::string("无") : core::text::cut(t, kValueMax);
}

void rollOver(State& state, std::string_view sheet) {
  const SummaryParts parts = splitSummarySlots(state.Summary);
  std::string text = trimmed(sheet);
  if (text.empty()) {
    const std::string brief = WorkBrief(state.PendingWork);
    // The work brief stands in only when the summary has no agreements of its own; otherwise those
    // are the open part and the brief is not shown.
    const std::string open = core::text::trim(parts.agreements).empty() && !brief.empty() ? brief : parts.agreements;
    text = BuildHandoffSheet(parts.goal, parts.done, workIDHints(state.PendingWork), open,
                             formatConstraints(state.Constraints));
  }
  state.Summary = withWorkPaths(&state, text);
}

}  // namespace

std::string BuildHandoffSheet(std::string_view goal, std::string_view done, std::string_view ids,
                              std::string_view open, std::string_view constraints) {
  // The labels below must match kLabels in sheetParts letter for letter, or the next rollover
  // loses the value behind a changed one.
  std::string out = std::string(kHandoffHeading) + "\n";
  out += "目标：" + sheetValue(goal) + "\n";
  out += "已完成：" + sheetValue(done) + "\n";
  out += "关键标识：" + sheetValue(ids) + "\n";
  out += "未完成：" + sheetValue(open) + "\n";
  out += "用户约定：" + sheetValue(constraints) + "\n";
  return trimmed(out);
}

namespace {

// The values of a hand-off sheet that is still the summary: a value runs
// from its label to the next label line ("无" reads empty). The open part
// that was the work brief is left out, so that the next sheet shows the
// list as it is now.
SummaryParts sheetParts(std::string_view sheet) {
  static constexpr std::array<std::string_view, 5> kLabels{"目标：", "已完成：", "关键标识：", "未完成：", "用户约定："};
  std::array<std::string, 5> values;
  // One past the last label means none seen yet; lines before the first label are dropped.
  size_t current = kLabels.size();
  const std::vector<std::string> lines = split(sheet, "\n");
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    size_t label = kLabels.size();
    for (size_t k = 0; k < kLabels.size(); ++k) {
      if (line.starts_with(kLabels[k])) label = k;
    }
    if (label < kLabels.size()) {
      current = label;
      values[current] = line.substr(kLabels[current].size());
    } else if (current < kLabels.size()) {
      // Continuation lines keep a value of several lines whole. In a built sheet the paths added
      // by withWorkPaths follow the last label, so they land in values[4] and stay out of the open
      // part.
      values[current] += "\n" + line;
    }
  }
  for (std::string& v : values) {
    v = trimmed(v);
    if (v == "无") v.clear();
  }
  if (values[3].starts_with("未完成待办（")) values[3].clear();
  // Identifiers and constraints are not returned, as rollOver derives them afresh from the state.
  return {values[0], values[1], values[3]};
}

}  // namespace

SummaryParts splitSummarySlots(std::string_view summary) {
  const std::string_view s = core::text::trim(summary);
  if (s.starts_with(kHandoffHeading)) return sheetParts(s);
  SummaryParts parts;
  bool found = false;
  for (const std::string& raw : split(s, "\n")) {
    const std::string_view line = core::text::trim(raw);
    for (auto [label, field] : {std::pair<std::string_view, std::string*>{"[当前目标]", &parts.goal},
                                {"[已完成项]", &parts.done},
                                {"[约定与待办]", &parts.agreements}}) {
      if (line.starts_with(label)) {
        *field = trimmed(line.substr(label.size()));
        found = true;
      }
    }
  }
  // Plain text without any label serves as the goal. One label is enough to prevent that: "[约定与待办]
  // 周五上线" leaves the goal empty.
  if (!found) parts.goal = core::text::cut(s, 200);
  return parts;
}

std::string workIDHints(std::string_view workJSON) {
  std::vector<std::string> hints;
  for (const WorkItem& it : DecodeWorkList(workJSON).Items) {
    for (const auto* list : {&it.Refs, &it.Targets, &it.Inputs}) {
      for (const std::string& v : *list) appendUniqueStr(hints, v);
    }
  }
  return join(hints, "、");
}

std::string formatConstraints(const SessionConstraints& c) {
  std::vector<std::string> words;
  if (c.NoPublish) words.emplace_back("不发布");
  if (c.DraftOnly) words.emplace_back("仅草稿");
  return join(words, "；");
}

std::string withWorkPaths(const State* state, std::string_view sheet) {
  if (state == nullptr || core::text::trim(state->WorkID).empty()) return std::string(sheet);
  // A sheet that already names a work folder is left alone, so the paths are not appended a second
  // time.
  if (contains(sheet, "工件/chat/") || contains(sheet, "工件/job/")) return std::string(sheet);
  // The sheet carries no site folder, so only the four index paths of the
  // work folder, which the work id alone gives.
  return trimmed(sheet) + "\n" + join(IndexPaths(state->WorkID, ""), "\n");
}

bool ApplyRolloverSheet(State* state, int64_t window, int64_t used, std::string_view recent,
                        std::string_view sheet) {
  // A window below 1 would put the threshold at zero or less, and every call would roll over.
  if (state == nullptr || window < 1) return false;
  // Without a usable count, the length of the summary and the recent text stands in for it.
  if (used < 1) {
    used = static_cast<int64_t>(core::text::count(state->Summary) + core::text::count(recent));
  }
  // The cap makes large windows roll over early: for 200000 the limit is 0.6 × 65536 = 39321.6, so
  // 39321 returns false and 39322 rolls over.
  if (static_cast<double>(used) < 0.6 * static_cast<double>(std::min<int64_t>(window, 65536))) return false;
  rollOver(*state, sheet);
  return true;
}

void ForceRollover(State* state, std::string_view sheet) {
  if (state != nullptr) rollOver(*state, sheet);
}

}  // namespace tevako::kernel::dialogue
