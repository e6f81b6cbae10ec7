/*
 * Picks the item to work on next and moves a work list forward as items finish, stall or fail.
 * CurrentIndex joins three tests (open, not blocked, not awaiting confirmation), and finishing and
 * stalling act on the item it picks at that moment. Closing an item stores its yield, hands its
 * paths on to later open items and, on failure, cancels the work it dooms, in that order. Each
 * finish and stall raises the version. Dependencies are looked up by id on each query, so no index
 * has to be kept in step with the items.
 */
#include "kernel/work/worklist.h"

#include <map>
#include <set>

#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/work/numbers.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::work {

using namespace text;

namespace {

bool hasAwaitingMark(std::string_view constraint) {
  return core::text::trim(constraint).starts_with(kAwaitingMark);
}

}  // namespace

bool itemStatusIs(const WorkItem& item, std::string_view status) {
  return core::text::trim(item.Status) == status;
}

bool itemOpen(const WorkItem& item) {
  std::string_view s = core::text::trim(item.Status);
  return s.empty() || s == kStatusPending;
}

bool itemAwaitingConfirm(const WorkItem& item) {
  for (const std::string& c : item.Constraints) {
    if (hasAwaitingMark(c)) return true;
  }
  return false;
}

std::string itemTargetFile(const WorkItem& item) {
  if (!core::text::trim(item.TargetFile).empty()) return item.TargetFile;
  return firstPagePath(item.What);
}

bool sameWorkTarget(const WorkItem& a, const WorkItem& b) {
  std::string ta = itemTargetFile(a);
  // Two items without a page do not match; otherwise a failed dependency without a page would
  // block every dependent that has none either.
  return !ta.empty() && ta == itemTargetFile(b);
}

bool inputMentionsWorkID(std::string_view input, std::string_view id) {
  std::string_view in = core::text::trim(input);
  std::string_view want = core::text::trim(id);
  if (in.empty() || want.empty()) return false;
  // The search goes on after a hit inside a longer id: for "t12,t1" and "t1" the hit at 0 is
  // followed by "2" and fails, the one at 4 reaches the end and counts. Bytes of Chinese text in
  // UTF-8 are not ASCII letters or digits, so an id may stand between such characters without
  // blanks.
  for (size_t at = in.find(want); at != std::string_view::npos; at = in.find(want, at + 1)) {
    size_t end = at + want.size();
    bool startOK = at == 0 || !text::asciiAlnum(in[at - 1]);
    bool endOK = end == in.size() || !text::asciiAlnum(in[end]);
    if (startOK && endOK) return true;
  }
  return false;
}

// ---- queries ----

bool WorkList::HasPending() const {
  for (const WorkItem& it : Items) {
    if (itemOpen(it)) return true;
  }
  return false;
}

int OpenWorkCount(const WorkList& list) {
  int n = 0;
  for (const WorkItem& it : list.Items) n += itemOpen(it) ? 1 : 0;
  return n;
}

// An item with an unknown status does not keep the list unsettled, although Counts reports it as
// remaining.
bool WorkList::AllSettled() const { return !Items.empty() && !HasPending(); }

const WorkItem* WorkList::byID(std::string_view id) const {
  std::string_view want = core::text::trim(id);
  if (want.empty()) return nullptr;
  for (const WorkItem& it : Items) {
    if (it.ID == want) return &it;
  }
  return nullptr;
}

bool WorkList::blocked(const WorkItem& item) const {
  for (const std::string& dep : item.DependsOn) {
    const WorkItem* d = byID(dep);
    if (!d || itemStatusIs(*d, kStatusDone)) continue;
    // A failure elsewhere does not hold the item up: only work on the same
    // page depends on the failed result.
    if (itemStatusIs(*d, kStatusFail) && !sameWorkTarget(*d, item)) continue;
    // Reached for a dependency that is open, cancelled or of unknown status, and for a failure on
    // the same page.
    return true;
  }
  return false;
}

int WorkList::CurrentIndex() const {
  for (size_t i = 0; i < Items.size(); ++i) {
    const WorkItem& it = Items[i];
    if (itemOpen(it) && !blocked(it) && !itemAwaitingConfirm(it)) return static_cast<int>(i);
  }
  return -1;
}

WorkItem WorkList::Current() const {
  int i = CurrentIndex();
  return i < 0 ? WorkItem{} : Items[static_cast<size_t>(i)];
}

// The statuses "done", "fail", "cancelled", "" and "doing" give done 1, failed 1, remaining 2 and
// total 5.
WorkCounts WorkList::Counts() const {
  WorkCounts c;
  for (const WorkItem& it : Items) {
    std::string_view s = core::text::trim(it.Status);
    if (s == kStatusDone) {
      ++c.done;
    } else if (s == kStatusFail) {
      ++c.failed;
    } else if (s != kStatusCancelled) {
      ++c.remaining;
    }
    ++c.total;
  }
  return c;
}

bool WorkList::OnlyAwaitingConfirm() const {
  bool any = false;
  for (const WorkItem& it : Items) {
    // Blocked items are left out, as the user's answer alone would not make them ready.
    if (!itemOpen(it) || blocked(it)) continue;
    if (!itemAwaitingConfirm(it)) return false;
    any = true;
  }
  return any;
}

std::vector<std::string> AwaitingConfirmQuestions(const WorkList& list) {
  std::vector<std::string> out;
  for (const WorkItem& it : list.Items) {
    if (!itemOpen(it)) continue;
    for (const std::string& c : it.Constraints) {
      std::string_view t = core::text::trim(c);
      if (!t.starts_with(kAwaitingMark)) continue;
      std::string_view q = core::text::trim(t.substr(kAwaitingMark.size()));
      if (!q.empty()) out.emplace_back(q);
    }
  }
  return out;
}

// ---- finishing, stalls, cancelling ----

bool WorkList::FinishCurrent(bool success) { return FinishCurrentNote(success, WorkNote{}); }

bool WorkList::FinishCurrentNote(bool success, const WorkNote& note) {
  int idx = CurrentIndex();
  if (idx < 0) return false;
  std::vector<std::string> refs = withWriteRefs(note.Changed, note.Refs);
  work::bump(Version);
  WorkItem& item = Items[static_cast<size_t>(idx)];
  // The yield is stored before cascadeCancel runs, because that reads Changed and Refs to learn
  // whether the failed item left anything behind.
  item.Progress = clipProgress(note.Progress);
  item.Changed = cleanWorkPaths(note.Changed);
  item.Refs = cleanWorkRefs(refs);
  // Copies: seedNextInputs and cascadeCancel change the list that `item`
  // lives in.
  std::string id = item.ID;
  // Comes before cascadeCancel, while the later items are still open, since only open items
  // receive inputs. The finished item is itself still open here, but seedNextInputs skips its
  // position.
  seedNextInputs(*this, id, Items[static_cast<size_t>(idx)].Refs);
  WorkItem& done = Items[static_cast<size_t>(idx)];
  if (success) {
    done.Status = kStatusDone;
    return true;
  }
  done.Status = kStatusFail;
  std::string target = done.TargetFile.empty() ? firstPagePath(done.What) : done.TargetFile;
  cascadeCancel(id, target);
  return true;
}

bool WorkList::MarkCurrentStall() {
  int idx = CurrentIndex();
  if (idx < 0) return true;
  work::bump(Version);
  WorkItem& item = Items[static_cast<size_t>(idx)];
  work::bump(item.FailTimes);
  // Finishing does not reset the count, and one that came with the list is included: an item that
  // starts with FailTimes 2 gives true at its next stall.
  return item.FailTimes >= 3;
}

void WorkList::cascadeCancel(std::string_view failedID, std::string_view failedTarget) {
  const WorkItem* failed = byID(failedID);
  // Judged once, before anything is cancelled. A failed id that is not in the list counts as
  // having left nothing.
  bool noYield = !failed || (failed->Changed.empty() && failed->Refs.empty());
  std::set<std::string, std::less<>> cancelled;
  std::string_view first = core::text::trim(failedID);
  if (!first.empty()) cancelled.emplace(first);

  auto dependsOnCancelled = [&](const WorkItem& it) {
    for (const std::string& d : it.DependsOn) {
      if (cancelled.count(core::text::trim(d))) return true;
    }
    return false;
  };
  auto inputsNameCancelled = [&](const WorkItem& it) {
    for (const std::string& in : it.Inputs) {
      for (const std::string& id : cancelled) {
        if (inputMentionsWorkID(in, id)) return true;
      }
    }
    return false;
  };

  // A cancellation can doom an item earlier in the list, so passes repeat. If t2 fails with no
  // yield, t3 needs t2 and t1 needs t3, each naming its dependency in its inputs, the first pass
  // cancels t3, the second t1, and the third finds nothing. Each repeated pass starts with fewer
  // open items, so the loop ends.
  for (bool again = true; again;) {
    again = false;
    for (WorkItem& it : Items) {
      if (!itemOpen(it) || cancelled.count(core::text::trim(it.ID))) continue;
      bool sameTarget = !failedTarget.empty() && itemTargetFile(it) == failedTarget;
      // Both signs are required: an item that depends on the failed one without naming it in its
      // inputs is not cancelled on this ground.
      bool doomedChain = noYield && dependsOnCancelled(it) && inputsNameCancelled(it);
      if (!sameTarget && !doomedChain) continue;
      it.Status = kStatusCancelled;
      std::string_view id = core::text::trim(it.ID);
      if (!id.empty()) cancelled.emplace(id);
      again = true;
    }
  }
}

// ---- dependency repair and yields ----

void WorkList::SanitizeDAG() {
  if (Items.empty()) return;
  // In-degrees are keyed by id, so items that share an id share one entry
  // and release together.
  std::map<std::string, int, std::less<>> inDegree;
  std::map<std::string, std::vector<std::string>, std::less<>> dependants;
  for (const WorkItem& it : Items) inDegree.emplace(it.ID, 0);
  for (const WorkItem& it : Items) {
    for (const std::string& d : it.DependsOn) {
      if (d == it.ID || !inDegree.count(d)) continue;
      dependants[d].push_back(it.ID);
      // A dependency listed twice is counted twice and also stored twice in dependants, so
      // releasing it takes both counts off again.
      ++inDegree[it.ID];
    }
  }
  // Releases ids that wait for nothing, then those that waited only for released ones; the rest
  // hang on a cycle. With t1 and t2 needing each other, t3 needing t2 and t4 needing nothing, only
  // t4 is released and the other three lose their lists.
  std::vector<std::string> ready;
  for (const auto& [id, n] : inDegree) {
    if (n == 0) ready.push_back(id);
  }
  std::set<std::string, std::less<>> released;
  while (!ready.empty()) {
    std::string id = std::move(ready.back());
    ready.pop_back();
    released.insert(id);
    auto d = dependants.find(id);
    if (d == dependants.end()) continue;
    for (const std::string& dep : d->second) {
      if (--inDegree[dep] == 0) ready.push_back(dep);
    }
  }
  if (released.size() == inDegree.size()) return;
  for (WorkItem& it : Items) {
    if (!released.count(it.ID)) it.DependsOn.clear();
  }
}

void seedNextInputs(WorkList& list, std::string_view id, const std::vector<std::string>& refs) {
  std::string_view want = core::text::trim(id);
  if (want.empty()) return;
  std::vector<std::string> paths;
  for (const std::string& r : refs) {
    std::string_view t = core::text::trim(r);
    if (!t.empty() && workYieldPath(t)) appendUniqueStr(paths, t);
  }
  if (paths.empty()) return;
  size_t pos = list.Items.size();
  for (size_t i = 0; i < list.Items.size(); ++i) {
    if (list.Items[i].ID == want) {
      pos = i;
      break;
    }
  }
  if (pos == list.Items.size()) return;

  std::vector<size_t> receivers;
  for (size_t i = 0; i < list.Items.size(); ++i) {
    for (const std::string& d : list.Items[i].DependsOn) {
      if (core::text::trim(d) == want) {
        receivers.push_back(i);
        break;
      }
    }
  }
  // The next item is added even if it does not depend on this one. It may lie past the end or be
  // in the list already; the loop below drops both cases.
  receivers.push_back(pos + 1);
  std::set<size_t> served;
  for (size_t r : receivers) {
    if (r >= list.Items.size() || r == pos || !itemOpen(list.Items[r])) continue;
    if (!served.insert(r).second) continue;
    for (const std::string& p : paths) appendUniqueStr(list.Items[r].Inputs, p);
  }
}

void copyItemYield(WorkItem& dst, const WorkItem& src) {
  if (core::text::trim(dst.Progress).empty()) dst.Progress = src.Progress;
  for (const std::string& c : src.Changed) appendUniqueStr(dst.Changed, c);
  for (const std::string& r : src.Refs) appendUniqueStr(dst.Refs, r);
}

}  // namespace tevako::kernel::work
