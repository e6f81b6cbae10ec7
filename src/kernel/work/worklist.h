// The work list of one chat or time job: its items in plan order, each with
// an executor, a task, a status, dependencies and the yield it handed in.
//
// Everything here is a plain operation on values: no files, no locks, no
// threads. A WorkList is owned by its caller; queries change nothing, and the
// operations that take the list by reference change its items in place.
//
// Statuses are compared after trimming white space, case-sensitively: ""
// and "pending" are open; "done", "fail" and "cancelled" are settled; any
// other text is not open, never current, and counted as remaining.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tevako::kernel::work {

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusDone = "done";
inline constexpr std::string_view kStatusFail = "fail";
inline constexpr std::string_view kStatusCancelled = "cancelled";

// A constraint that begins (trimmed) with this marks the item as awaiting
// the user's confirmation; the rest is the question.
inline constexpr std::string_view kAwaitingMark = "待确认：";
// The constraint that records the user's answer to such a question.
inline constexpr std::string_view kUserDecisionMark = "用户决定：";

struct WorkItem {
  std::string ID;          // "t1", "t2", …
  std::string Who;         // executor: exec, local, api, paint, schedule, exttool
  std::string What;        // the task, one line
  std::string Status;
  std::string TargetFile;  // the site page the item works on
  std::vector<std::string> DependsOn;
  int64_t FailTimes = 0;   // stalls and failures counted on the item
  std::string LastReason;  // reason code of the last failure
  int64_t Overflows = 0;   // context-window overflows met on it
  std::string Goal;
  std::vector<std::string> Targets;  // files and record ids to touch
  std::string DoneWhen;
  std::vector<std::string> Inputs;
  std::vector<std::string> Constraints;
  std::vector<std::string> Needs;    // capability names needed
  std::vector<std::string> Loaded;   // capability names loaded while it ran
  std::string Progress;              // the yield: one line, at most 120 characters
  std::vector<std::string> Changed;  // site files it wrote
  std::vector<std::string> Refs;     // record ids, "file:" paths, artifact paths

  bool operator==(const WorkItem&) const = default;
};

// What a finished item hands in. No JSON form.
struct WorkNote {
  std::string Progress;
  std::vector<std::string> Changed;
  std::vector<std::string> Refs;
};

// The four numbers of a list, in the order the briefs print them: done,
// failed, remaining (open and unknown statuses) and all items. Cancelled
// items appear only in the total.
struct WorkCounts {
  int done = 0;
  int failed = 0;
  int remaining = 0;
  int total = 0;
  bool operator==(const WorkCounts&) const = default;
};

struct WorkList {
  std::vector<WorkItem> Items;
  int64_t Version = 0;  // revision; grows with every finish and stall
  std::string WorkID;   // "w-…" for a chat, "j-…" for a time job

  bool operator==(const WorkList&) const = default;

  // True when some item is open.
  bool HasPending() const;
  // True when the list has items and none is open (false when empty).
  bool AllSettled() const;
  // The first item that is open, not blocked and not awaiting confirmation;
  // -1 when there is none.
  int CurrentIndex() const;
  // A copy of the current item, or an empty item.
  WorkItem Current() const;
  WorkCounts Counts() const;
  // True when the open, unblocked items all await confirmation and there is
  // at least one of them.
  bool OnlyAwaitingConfirm() const;
  // The list's JSON (keys "items", "version" unless 0, "work_id" unless
  // empty); "" when the list has no items, whatever its version or work id.
  std::string Encode() const;

  // The first item whose id equals the trimmed id (byte for byte), or null
  // (also for an empty id). The pointer lives until the list changes.
  const WorkItem* byID(std::string_view id) const;
  // Whether the item must wait: one of its dependencies names an item that
  // is not "done", except that a "fail" dependency blocks only an item with
  // the same work target. Unknown ids never block; a self-dependency does.
  bool blocked(const WorkItem& item) const;

  // FinishCurrentNote with an empty note (it clears the item's yield).
  bool FinishCurrent(bool success);
  // Closes the current item: the note's changed paths become "file:"
  // references after its own, the version grows by one, the item's
  // progress, changed paths and references are replaced by the note's,
  // cleaned; its file-like references are handed to the items that follow
  // (seedNextInputs); it becomes "done", or "fail" with cascadeCancel on its
  // target. False, with nothing changed, when there is no current item.
  bool FinishCurrentNote(bool success, const WorkNote& note);
  // Counts a stall on the current item (version and FailTimes grow by one).
  // True when it has now stalled three times, or when there is no current
  // item (the caller stops). The status is not changed.
  bool MarkCurrentStall();
  // Cancels the open items that the failure of `failedID` on `failedTarget`
  // dooms: those on the same target file, and — when the failed item left
  // no changed file or reference — those that depend on a cancelled id and
  // name one in their inputs; repeated until nothing more is cancelled.
  void cascadeCancel(std::string_view failedID, std::string_view failedTarget);
  // Breaks dependency cycles: every item on a cycle, or depending on one
  // through others, loses its whole dependency list. Unknown ids and
  // self-dependencies are not edges and stay.
  void SanitizeDAG();
};

// Decodes the JSON of Encode. A blank text, text that is not such an object
// (a value of the wrong type included) or an object without items gives the
// empty list (no items, version 0, no work id). Keys match case-insensitively;
// unknown keys are ignored.
WorkList DecodeWorkList(std::string_view text);

int OpenWorkCount(const WorkList& list);
// The questions of the awaiting-confirm constraints of every open item
// (blocked or not), in order, blank ones skipped.
std::vector<std::string> AwaitingConfirmQuestions(const WorkList& list);

// True when the item's trimmed status is "" or "pending".
bool itemOpen(const WorkItem& item);
// True when the item's trimmed status equals `status`.
bool itemStatusIs(const WorkItem& item, std::string_view status);
bool itemAwaitingConfirm(const WorkItem& item);
// The stored TargetFile when not blank, else the first page path of What.
std::string itemTargetFile(const WorkItem& item);
// Both target files are non-empty and equal.
bool sameWorkTarget(const WorkItem& a, const WorkItem& b);
// True when the trimmed input names the trimmed id as a whole word: the
// bytes around the occurrence are not ASCII letters or digits ("用t1的结果"
// and "t1,t2" name t1; "t12" and "xt1" do not).
bool inputMentionsWorkID(std::string_view input, std::string_view id);

// Hands the path-like references (workYieldPath) of item `id` on as inputs,
// each once: first to the open items that depend on it, in list order, then
// to the open item right after it. Nothing for a blank id, an unknown id or
// no path-like reference.
void seedNextInputs(WorkList& list, std::string_view id, const std::vector<std::string>& refs);
// Merges the source's yield into the destination: its progress when the
// destination has none, its changed paths and references appended once.
void copyItemYield(WorkItem& dst, const WorkItem& src);

// What a chat or job that closes with open work reports.
struct CloseNote {
  std::string WorkID;
  std::string Goal;
  std::string Where;
  std::vector<std::string> Options;
  bool operator==(const CloseNote&) const = default;
};
// The note's JSON: "workId", "goal", "where", "options" in that order, none
// left out (no options are written as null).
std::string EncodeCloseNote(const CloseNote& note);

}  // namespace tevako::kernel::work
