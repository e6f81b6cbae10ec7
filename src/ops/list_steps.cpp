/*
 * Reads steps back out of the month databases. Both entry points take the ledger mutex, open a
 * month's connection and hand querySteps a WHERE clause with its values; it appends rows to a
 * vector the caller owns, which lets a listing over several months gather into one. On a query
 * error the month's connection is discarded before the error is returned.
 */
#include "ops/list_steps.h"

#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/sqlite.h"
#include "core/text.h"
#include "ops/errors.h"
#include "ops/ids.h"
#include "ops/internal/ledger_lock.h"
#include "ops/internal/month_db.h"
#include "ops/internal/tail_nano.h"

namespace tevako::ops {

namespace fs = std::filesystem;
namespace sql = core::sqlite;

namespace {

// querySteps reads these columns by position, 0 for session_id to 19 for failed, so a change of
// order here needs the same change there. The trailing space keeps the table name apart from the
// WHERE text.
constexpr std::string_view kSelect =
    "SELECT session_id, run_id, work_id, item_id, step, kind, fn, resource, action, archive_dir, "
    "blob_hash, written_rel, method, path, reversible, covered, uncovered, from_path, to_path, "
    "failed FROM steps ";

template <class... Args>
core::Status querySteps(internal::MonthConn& db, std::string_view where, std::vector<Step>& out,
                        const Args&... args) {
  // Only the fixed clause becomes part of the SQL; the values are bound to its placeholders, in
  // the order of args.
  TEVAKO_ASSIGN_OR_RETURN(sql::Stmt * st, db.statement(std::string(kSelect) + std::string(where) +
                                                       " ORDER BY id ASC"));
  sql::Stmt& q = *st;
  // Reset on every way out, so no read transaction stays open on the
  // cached connection.
  struct Reset {
    sql::Stmt& q;
    ~Reset() { (void)q.reset(); }
  } reset{q};
  TEVAKO_RETURN_IF_ERROR(q.bindAll(args...));
  for (;;) {
    TEVAKO_ASSIGN_OR_RETURN(bool row, q.step());
    if (!row) return core::okStatus();
    Step s;
    s.SessionID = q.text(0);
    s.RunID = q.text(1);
    s.WorkID = q.text(2);
    s.ItemID = q.text(3);
    s.Step = q.text(4);
    s.Kind = q.text(5);
    s.Fn = q.text(6);
    s.Resource = q.text(7);
    s.Action = q.text(8);
    s.ArchiveDir = q.text(9);
    s.BlobHash = q.text(10);
    s.WrittenRel = q.text(11);
    s.Method = q.text(12);
    s.Path = q.text(13);
    s.Reversible = q.int64(14) != 0;
    s.Covered = q.int64(15) != 0;
    s.Uncovered = q.text(16);
    s.From = q.text(17);
    s.To = q.text(18);
    s.Failed = q.int64(19) != 0;
    out.push_back(std::move(s));
  }
}

std::pair<int, int> yearMonth(core::SysTime t) {
  core::LocalParts p = core::localParts(t);
  return {p.year, p.month};
}

}  // namespace

core::Result<std::vector<Step>> ListRunSteps(std::string_view site, std::string_view run,
                                             const core::Clock& clock) {
  std::lock_guard lock(internal::ledgerMutex());
  std::string month = MonthOfRun(run, clock.now());
  auto db = internal::openMonthLocked(site, month);
  if (!db.ok()) return internal::ledgerError(db.error(), "list run steps", month);
  std::vector<Step> out;
  // querySteps has reset its statement by the time it returns, so the connection is dropped with
  // no query of this call still running on it.
  if (core::Status s = querySteps(**db, "WHERE run_id=?", out, run); !s.ok()) {
    internal::discardMonthLocked(site, month);
    return internal::ledgerError(s.error(), "list run steps", month);
  }
  return out;
}

core::Result<std::vector<Step>> ListWorkSteps(std::string_view site, std::string_view work,
                                              std::string_view item, const core::Clock& clock) {
  std::string_view w = core::text::trim(work);
  if (w.empty()) return core::Error(kErrNoWork);
  if (core::text::trim(site).empty()) return core::Error(kErrNoSite);
  std::string_view it = core::text::trim(item);

  std::lock_guard lock(internal::ledgerMutex());
  core::SysTime now = clock.now();
  auto tail = internal::tailNano(w);
  // A tail time in a later month than now puts the first month after the last; the loop then does
  // not run and the list comes back empty.
  auto [y, m] = yearMonth(tail ? core::fromUnixNanos(*tail) : now);
  auto [lastY, lastM] = yearMonth(now);

  std::vector<Step> out;
  // Both ends are included and December rolls over: from 2024-11 with now in 2025-02 it visits
  // 2024-11, 2024-12, 2025-01 and 2025-02.
  for (; y < lastY || (y == lastY && m <= lastM); m == 12 ? (m = 1, ++y) : ++m) {
    std::string month = fmt::format("{:04d}-{:02d}", y, m);
    // Looked at before opening, so listing creates no empty month databases.
    std::error_code ec;
    // With an error code passed, a failed look also gives false, so that month is skipped rather
    // than reported.
    if (!fs::exists(internal::monthDBPath(site, month), ec)) continue;
    auto db = internal::openMonthLocked(site, month);
    if (!db.ok()) return internal::ledgerError(db.error(), "list work steps", month);
    core::Status s = it.empty() ? querySteps(**db, "WHERE work_id=?", out, w)
                                : querySteps(**db, "WHERE work_id=? AND item_id=?", out, w, it);
    if (!s.ok()) {
      internal::discardMonthLocked(site, month);
      return internal::ledgerError(s.error(), "list work steps", month);
    }
  }
  return out;
}

}  // namespace tevako::ops
