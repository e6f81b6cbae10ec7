/*
 * Changes step rows after they were recorded. Two helpers do the work: updateStep drops blank
 * identifiers and builds the statement, and runOnRunMonth locks the ledger, finds the month and
 * runs it. MarkCovered has a fixed statement and calls runOnRunMonth directly.
 */
#include "ops/update_step.h"

#include <mutex>
#include <string>

#include "core/sqlite.h"
#include "core/text.h"
#include "ops/ids.h"
#include "ops/internal/ledger_lock.h"
#include "ops/internal/month_db.h"

namespace tevako::ops {

namespace {

// The lock covers opening, running and discarding, so a failed connection is dropped while no
// other lock holder is using it.
template <class... Args>
core::Status runOnRunMonth(std::string_view site, std::string_view run, const core::Clock& clock,
                           std::string_view statement, const Args&... args) {
  std::lock_guard lock(internal::ledgerMutex());
  std::string month = MonthOfRun(run, clock.now());
  auto db = internal::openMonthLocked(site, month);
  if (!db.ok()) return internal::ledgerError(db.error(), "update step", month);
  core::Status s = (*db)->run(statement, args...);
  if (s.ok()) return s;
  internal::discardMonthLocked(site, month);
  return internal::ledgerError(s.error(), "update step", month);
}

// `assignment` is one of the fixed texts below, never caller input.
template <class... Args>
core::Status updateStep(std::string_view site, std::string_view run, std::string_view step,
                        const core::Clock& clock, std::string_view assignment,
                        const Args&... values) {
  if (core::text::trim(run).empty() || core::text::trim(step).empty()) return core::okStatus();
  std::string sql = "UPDATE steps SET " + std::string(assignment) + " WHERE run_id=? AND step=?";
  // Values are bound in the order of the question marks: those of the assignment first, then run
  // and step. MarkFailed thus binds reason, run, step. Each assignment needs exactly as many marks
  // as values.
  return runOnRunMonth(site, run, clock, sql, values..., run, step);
}

}  // namespace

core::Status TagResource(std::string_view site, std::string_view run, std::string_view step,
                         std::string_view resource, const core::Clock& clock) {
  // Returning here keeps a blank text from overwriting the resource already stored.
  if (core::text::trim(resource).empty()) return core::okStatus();
  return updateStep(site, run, step, clock, "resource=?", resource);
}

core::Status MarkFailed(std::string_view site, std::string_view run, std::string_view step,
                        std::string_view reason, const core::Clock& clock) {
  return updateStep(site, run, step, clock, "failed=1, reversible=0, uncovered=?", reason);
}

// Leaves the failed flag as it was, unlike MarkFailed.
core::Status MarkIrreversible(std::string_view site, std::string_view run, std::string_view step,
                              std::string_view reason, const core::Clock& clock) {
  return updateStep(site, run, step, clock, "reversible=0, uncovered=?", reason);
}

// Both columns are written every time, so covering a step with an empty reason also clears an
// earlier one.
core::Status MarkCovered(std::string_view site, std::string_view run, std::string_view step,
                         std::string_view reason, bool covered, const core::Clock& clock) {
  return runOnRunMonth(site, run, clock,
                       "UPDATE steps SET covered=?, uncovered=? WHERE run_id=? AND step=?", covered,
                       reason, run, step);
}

}  // namespace tevako::ops
