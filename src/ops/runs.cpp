/*
 * Closes runs, records work status and finds open or last runs, using one SQLite database per
 * month and the last.json map from sessions to runs. The writing functions hold the ledger mutex
 * while they open the month's shared connection, run their statement and, on failure, drop that
 * connection. The reading functions go through openMonth instead and mostly skip what they cannot
 * read. The month comes from the run identifier itself, so a run is found without searching.
 * LastRun weighs the pointer in last.json against the runs filed in the databases.
 */
#include "ops/runs.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "ops/ids.h"
#include "ops/internal/last_pointer.h"
#include "ops/internal/ledger_lock.h"
#include "ops/internal/month_db.h"
#include "ops/internal/tail_nano.h"

namespace tevako::ops {

namespace fs = std::filesystem;
namespace sql = core::sqlite;

namespace {

// Runs one statement on the run's month under the ledger lock. A failing
// connection leaves the cache so the next call opens afresh.
template <class... Args>
core::Status updateRunMonthLocked(std::string_view site, std::string_view month,
                                  std::string_view doing, std::string_view statement,
                                  const Args&... args) {
  // The caller must already hold ledgerMutex. Open, statement and discard form one unit; without
  // the lock another thread could be using the shared connection while it is being dropped.
  auto db = internal::openMonthLocked(site, month);
  if (!db.ok()) return internal::ledgerError(db.error(), doing, month);
  core::Status s = (*db)->run(statement, args...);
  if (s.ok()) return s;
  internal::discardMonthLocked(site, month);
  return internal::ledgerError(s.error(), doing, month);
}

}  // namespace

// Only the blank test trims. The identifier is bound as given, and an UPDATE that matches no row
// is still a success, so closing an unknown run goes unnoticed.
core::Status CloseRun(std::string_view site, std::string_view run, const core::Clock& clock) {
  if (core::text::trim(run).empty()) return core::okStatus();
  std::lock_guard lock(internal::ledgerMutex());
  return updateRunMonthLocked(site, MonthOfRun(run, clock.now()), "close run",
                              "UPDATE runs SET status='closed' WHERE run_id=?", run);
}

// Both columns change in one statement, so a reader finds either the old pair or the new one.
// Either value alone is enough for OpenRuns to leave the run out.
core::Status MarkStallWritten(std::string_view site, std::string_view run,
                              const core::Clock& clock) {
  std::lock_guard lock(internal::ledgerMutex());
  return updateRunMonthLocked(site, MonthOfRun(run, clock.now()), "mark stall written",
                              "UPDATE runs SET stall_written=1, status='closed' WHERE run_id=?",
                              run);
}

core::Status SetWorkStatus(std::string_view site, std::string_view run, std::string_view status,
                           std::string_view goal, std::string_view session,
                           std::string_view refRun, std::string_view work, std::string_view item,
                           const core::Clock& clock) {
  if (work.empty()) return core::okStatus();
  // A given `refRun` replaces `run` altogether: it picks the month and is also the run handed to
  // upsertWork.
  std::string_view monthRun = refRun.empty() ? run : refRun;
  std::lock_guard lock(internal::ledgerMutex());
  std::string month = monthRun.empty() ? internal::localMonth(clock.now())
                                       : MonthOfRun(monthRun, clock.now());
  auto db = internal::openMonthLocked(site, month);
  if (!db.ok()) return internal::ledgerError(db.error(), "set work status", month);
  // Repeats the steps of updateRunMonthLocked because upsertWork takes the connection itself, not
  // a statement text.
  core::Status s = internal::upsertWork(**db, session, monthRun, work, item, status, goal, clock);
  if (s.ok()) return s;
  internal::discardMonthLocked(site, month);
  return internal::ledgerError(s.error(), "set work status", month);
}

// The pointers only supply candidates and the database row decides. An open run that its session's
// pointer has moved past is therefore not found here.
core::Result<std::vector<Step>> OpenRuns(std::string_view site, const core::Clock& clock) {
  TEVAKO_ASSIGN_OR_RETURN(auto last, internal::readLast(site));
  std::vector<Step> out;
  if (!last) return out;
  std::set<std::string> seen;
  for (const auto& [session, run] : *last) {
    // Several sessions may point at the same run. The session key is not used further, as the
    // SessionID reported comes from the row.
    if (!seen.insert(run).second) continue;
    auto db = internal::openMonth(site, MonthOfRun(run, clock.now()));
    if (!db.ok()) continue;
    auto st = db->prepare(
        "SELECT session_id, work_id, item_id, status, stall_written FROM runs WHERE run_id=?");
    if (!st.ok() || !st->bindAll(run).ok()) continue;
    auto row = st->step();
    if (!row.ok() || !*row) continue;
    // Column numbers follow the SELECT list above: 3 is status, 4 is stall_written. Reordering
    // that list means changing the reads here and below.
    if (st->text(3) != "open" || st->int64(4) != 0) continue;
    Step s;
    s.SessionID = st->text(0);
    s.RunID = run;
    s.WorkID = st->text(1);
    s.ItemID = st->text(2);
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// The run last.json names for `session` (over all sessions when empty).
std::string pointedRun(const internal::LastMap& last, std::string_view session,
                       bool foregroundOnly) {
  // A named session is looked up exactly, with no fallback to other sessions.
  if (!session.empty()) {
    auto it = last.find(std::string(session));
    if (it == last.end()) return std::string();
    if (foregroundOnly && JobPrefixed(it->second)) return std::string();
    return it->second;
  }
  std::string best;
  // Starting at -1 lets a run without a tail time, counted as 0, still be chosen. With times 0, 5
  // and 5 the first 5 wins, since an equal time does not replace the best.
  int64_t bestTime = -1;
  for (const auto& [key, run] : last) {
    if (foregroundOnly && (JobPrefixed(key) || JobPrefixed(run))) continue;
    int64_t t = internal::tailNano(run).value_or(0);
    if (t > bestTime) {
      best = run;
      bestTime = t;
    }
  }
  return best;
}

// The newest run with a step of its own (not only covers) in the newest
// month database that has one, for `session` (any when empty). "" when
// none; databases that cannot be read are passed over.
std::string newestFiledRun(std::string_view site, std::string_view session,
                           bool foregroundOnly) {
  std::vector<std::string> months;
  std::error_code ec;
  // The error-code forms keep a missing ops folder from throwing: the loop then does not run and
  // the result is empty. An error midway keeps the months collected so far.
  for (fs::directory_iterator it(fs::path(std::string(site)) / "ops", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A month file such as "2024-05.db" has 7 + 3 = 10 characters, and its first 7 are the month.
    // Longer names beside it, such as "2024-05.db-wal", do not match.
    if (name.size() == 10 && name[4] == '-' && name.ends_with(".db")) {
      months.push_back(name.substr(0, 7));
    }
  }
  // Sorting through reverse iterators puts the newest month first, as year-month text sorts by
  // time.
  std::sort(months.rbegin(), months.rend());
  for (const std::string& month : months) {
    auto db = internal::openMonth(site, month);
    if (!db.ok()) continue;
    // ?1 stands twice in the text but is one parameter, so a single bound value serves both the
    // empty test and the comparison.
    auto st = db->prepare(
        "SELECT r.run_id, r.session_id FROM runs r WHERE (?1 = '' OR r.session_id = ?1) AND "
        "EXISTS(SELECT 1 FROM steps s WHERE s.run_id = r.run_id AND s.kind != 'cover')");
    if (!st.ok() || !st->bindAll(session).ok()) continue;
    std::string best;
    int64_t bestTime = -1;
    for (;;) {
      auto row = st->step();
      if (!row.ok() || !*row) break;
      std::string run = st->text(0);
      if (foregroundOnly && (JobPrefixed(run) || JobPrefixed(st->text(1)))) continue;
      int64_t t = internal::tailNano(run).value_or(0);
      if (t > bestTime) {
        // The tail time was read from `run` before this move empties it, so the two steps cannot
        // be swapped.
        best = std::move(run);
        bestTime = t;
      }
    }
    if (!best.empty()) return best;
  }
  return std::string();
}

}  // namespace

core::Result<std::string> LastRun(std::string_view site, std::string_view session,
                                  bool foregroundOnly) {
  TEVAKO_ASSIGN_OR_RETURN(auto last, internal::readLast(site));
  std::string pointed = last ? pointedRun(*last, session, foregroundOnly) : std::string();
  // The pointer is written after a step's row commits; a process killed in
  // between leaves it behind a run that has a step. The month databases
  // are the record, so a newer run filed there wins.
  std::string filed = newestFiledRun(site, session, foregroundOnly);
  // The filed run must be strictly later: pointed 100 and filed 200 gives the filed one, equal
  // times keep the pointer. With no pointed run, any filed run is taken, even one without a tail
  // time.
  if (!filed.empty() && (pointed.empty() || internal::tailNano(filed).value_or(0) >
                                                internal::tailNano(pointed).value_or(0))) {
    return filed;
  }
  return pointed;
}

core::Result<bool> MonthHasOpenWork(std::string_view site, std::string_view month) {
  std::error_code ec;
  fs::path path = internal::monthDBPath(site, month);
  // Looking at the file first answers a month without a database before anything is opened. A
  // missing file can appear as an error code or as a not-found status, so both are tested.
  fs::file_status st = fs::status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return false;
    return core::statError(path.string(), ec);
  }
  if (!fs::exists(st)) return false;
  // The lambda gathers the early returns of opening, preparing and stepping, so one place below
  // adds the month and the action to whichever error occurs.
  auto count = [&]() -> core::Result<bool> {
    TEVAKO_ASSIGN_OR_RETURN(sql::Db db, internal::openMonth(site, month));
    TEVAKO_ASSIGN_OR_RETURN(sql::Stmt q, db.prepare("SELECT COUNT(*) FROM works WHERE status='open'"));
    TEVAKO_ASSIGN_OR_RETURN(bool row, q.step());
    return row && q.int64(0) > 0;
  };
  auto open = count();
  if (!open.ok()) return internal::ledgerError(open.error(), "count open works", month);
  return open;
}

}  // namespace tevako::ops
