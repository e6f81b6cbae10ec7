// The plan agent's item lines turned into a work list.
//
// The planner writes one item per line, "谁 | 做什么" (executor, then the
// task), optionally behind a list number or an id column and followed by
// metadata segments ("| goal: …", "| targets: …", …) and a depends marker
// ("after: t1"). It may also send a JSON array of such lines, or of objects
// with "who" and "what". A line that breaks the grammar or a planning rule
// refuses the whole text; the refusal's wording is what the model reads to
// rewrite its lines, so the texts are fixed.
//
// Plain functions of their arguments; the patterns are built once and only
// read, so any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

// At most this many items in one planned list.
inline constexpr size_t kMaxPlanItems = 200;
// A planned task keeps at most this many characters (then "…").
inline constexpr size_t kMaxPlanWhat = 400;

// The list of the planner's text: items "t1" … "tN" in line order, each
// with its executor, task, status "pending" and whatever its line gave of
// goal, target file, targets, done-when, inputs, constraints, needs, loaded
// and dependencies; Version 0, no WorkID, cycles repaired. A line naming two
// or more different page paths becomes one item per path ("写 " + path, the
// rest of the line dropped), so the items
// after it move up; dependencies are written against the planner's own
// numbering (the n-th item line is "tn") and are renumbered to match, a
// dependency on a split line naming all of its items.
//
// Fails, returning no list, on: an empty text or one without any item; a
// line without a separator; an executor outside the vocabulary (or the
// check agent); an empty task; a site-wide search without a path for local
// or exec (a counted "site_sweep" refusal); one line replacing on several
// pages; a line speaking of 3 or more pages or files; more than 200 items;
// the same replacement spread over several local or exec items.
core::Result<WorkList> ParseWorkItems(std::string_view text);

struct SiblingDeps {
  WorkList list;
  std::string note;
  bool changed = false;
};
// Drops every dependency on an existing item that does not rewrite the same
// target file (both known and equal); dependencies on unknown ids stay.
// When something was dropped the copy has its cycles repaired and the note
// names the dropped pairs ("t1→t2"). Version and WorkID pass through; the
// given list is not changed.
SiblingDeps DropSiblingDeps(const WorkList& list);

// ---- the steps of ParseWorkItems ----

// The lines of the text, from the first form that yields at least one: a
// JSON array of strings; when the text begins with "[", the same with every
// single quote made a double quote; a JSON array whose strings are lines
// and whose objects with non-blank string "who" and "what" give
// who + " | " + what; else the text split at every line feed.
std::vector<std::string> splitWorkItemLines(std::string_view text);
// Appends each "after: …" line without "|" or "｜" to the line before it
// (" | " between); the first line is never merged, blank lines stay.
std::vector<std::string> mergeWorkMetaLines(std::vector<std::string> lines);
// The text without its leading run of decimal digits (any script), ".",
// ")", "、" and "）", trimmed.
std::string trimWorkIndex(std::string_view text);

struct WorkLineSplit {
  std::string left;
  std::string right;
};
// Splits at the first occurrence of " | ", "|", "｜" or a tab, tried in that
// order; a separator whose first occurrence is at byte 0 is passed over.
// Both parts trimmed. Nullopt when no separator splits the text.
std::optional<WorkLineSplit> splitWorkLine(std::string_view text);
// "t" or "T" followed by at least one decimal digit and nothing else.
bool workIDLike(std::string_view text);
// The counted "site_sweep" refusal of a local or exec task that searches
// the whole site without naming a page or using replaceall; OK otherwise.
core::Status rejectSiteSweep(std::string_view who, std::string_view what);
// The items of one line's task: one "写 <path>" item per page path when it
// names two or more different ones (refused when the task is a replacement;
// a page named twice counts once), else one item
// with the task cut to kMaxPlanWhat (refused when it speaks of 3 or more
// pages or files). Ids and dependencies are left empty.
core::Result<std::vector<WorkItem>> splitWorkWhat(std::string_view who, std::string_view what);
// The replacement a task makes, told apart from the pages it makes it on:
// "" when the task has no replacement word; otherwise the task with its
// page paths blanked and white space collapsed, trimmed.
std::string sameReplacementKey(std::string_view what);
// Refuses the list when two local or exec items carry the same
// replacement key.
core::Status rejectSameReplacement(const std::vector<WorkItem>& items);

}  // namespace tevako::kernel::work
