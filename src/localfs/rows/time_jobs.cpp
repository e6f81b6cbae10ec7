// The time-job rows of a site.
#include <fmt/format.h>

#include "localfs/errors.h"
#include "localfs/internal/row_columns.h"
#include "localfs/internal/row_db.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

using internal::onSiteDB;

// A job's columns but its id, in column order. The resume and close-hint
// columns are reached through their own operations.
constexpr internal::Column<TimeJob> kJobColumns[] = {
    {"name", &TimeJob::Name},
    {"instruction", &TimeJob::Instruction},
    {"schedule_type", &TimeJob::ScheduleType},
    {"interval_min", &TimeJob::IntervalMin},
    {"at_time", &TimeJob::AtTime},
    {"weekdays", &TimeJob::Weekdays},
    {"month_day", &TimeJob::MonthDay},
    {"enabled", &TimeJob::Enabled},
    {"next_run_at", &TimeJob::NextRunAt},
    {"last_run_at", &TimeJob::LastRunAt},
    {"last_result", &TimeJob::LastResult},
    {"created_at", &TimeJob::CreatedAt},
};

// The first row of `sql` (which selects from the job with id ?1) read by
// `read`; kErrNoRows when the job does not exist.
template <class Read>
auto readJobColumns(const Store& store, std::string_view doing, std::string_view sql, int64_t id,
                    Read read) -> core::Result<std::invoke_result_t<Read&, core::sqlite::Stmt&>> {
  using T = std::invoke_result_t<Read&, core::sqlite::Stmt&>;
  // `read` runs while the statement is still open, and the statement ends with this lambda. What
  // it returns must therefore own its data, as the strings in JobResume and JobCloseHint do.
  return onSiteDB(store, doing, [&](core::sqlite::Db& db) -> core::Result<T> {
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
    TEVAKO_RETURN_IF_ERROR(st.bindAll(id));
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    // The separate code lets a caller tell a missing job from a failed read.
    if (!row) return core::Error(kErrNoRows, fmt::format("time job {} not found", id));
    return read(st);
  });
}

}  // namespace

// Lists enabled and disabled jobs alike, by id and not by due time. Resume ids and close hints are
// not part of the result.
core::Result<std::vector<TimeJob>> Store::ListTimeJobs() const {
  return onSiteDB(*this, "listing time jobs", [&](core::sqlite::Db& db) -> core::Result<std::vector<TimeJob>> {
    static const std::string sql =
        "SELECT id, " + internal::columnList<TimeJob>(kJobColumns) + " FROM time_jobs ORDER BY id";
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
    return internal::readAll(
        st, [](const core::sqlite::Stmt& s) { return internal::readWithID<TimeJob>(s, kJobColumns); });
  });
}

// Stores the job as given: the schedule is not checked and next_run_at is not worked out here, so
// the caller sets NextRunAt first. The resume and close-hint columns are not named in the insert
// and start with the defaults of the schema.
core::Result<int64_t> Store::AddTimeJob(const TimeJob& j) const {
  return onSiteDB(*this, "adding time job", [&](core::sqlite::Db& db) {
    return internal::insertRow<TimeJob>(db, "time_jobs", j, kJobColumns);
  });
}

// Changes the flag alone. next_run_at keeps its value, so a job switched on again still has the
// due time it had before.
core::Status Store::SetTimeJobEnabled(int64_t id, bool enabled) const {
  return onSiteDB(*this, "switching time job", [&](core::sqlite::Db& db) {
    return db.run("UPDATE time_jobs SET enabled = ? WHERE id = ?", enabled, id);
  });
}

// The resume ids and the close hint are columns of the same row and go with it.
core::Status Store::DeleteTimeJob(int64_t id) const {
  return onSiteDB(*this, "deleting time job",
                  [&](core::sqlite::Db& db) { return db.run("DELETE FROM time_jobs WHERE id = ?", id); });
}

// Replaces both values together; to change one, pass the other again. An unknown id matches no
// row, which SQLite does not report as an error, whereas JobResume answers it with kErrNoRows.
core::Status Store::SetJobResume(int64_t id, std::string_view work, std::string_view pending) const {
  return onSiteDB(*this, "storing time job resume", [&](core::sqlite::Db& db) {
    return db.run("UPDATE time_jobs SET resume_work = ?, resume_pending = ? WHERE id = ?", work,
                  pending, id);
  });
}

core::Result<JobResumeIDs> Store::JobResume(int64_t id) const {
  // The positions 0 and 1 in the reader follow the order of the SELECT list; change the two
  // together.
  return readJobColumns(*this, "reading time job resume",
                        "SELECT resume_work, resume_pending FROM time_jobs WHERE id = ?", id,
                        [](core::sqlite::Stmt& st) { return JobResumeIDs{st.text(0), st.text(1)}; });
}

core::Status Store::SetJobCloseHint(int64_t id, std::string_view hint) const {
  return onSiteDB(*this, "storing time job close hint", [&](core::sqlite::Db& db) {
    return db.run("UPDATE time_jobs SET close_hint = ? WHERE id = ?", hint, id);
  });
}

// A job with an empty hint gives an empty string, a job that does not exist gives kErrNoRows.
core::Result<std::string> Store::JobCloseHint(int64_t id) const {
  return readJobColumns(*this, "reading time job close hint",
                        "SELECT close_hint FROM time_jobs WHERE id = ?", id,
                        [](core::sqlite::Stmt& st) { return st.text(0); });
}

// Records a finished run and the next due time in one statement, so a reader never sees the new
// last run beside the old due time. nextRunAt is stored as passed in, and enabled is left alone.
core::Status Store::TouchTimeJob(int64_t id, std::string_view lastRunAt, std::string_view lastResult,
                                 std::string_view nextRunAt) const {
  return onSiteDB(*this, "recording time job run", [&](core::sqlite::Db& db) {
    return db.run(
        "UPDATE time_jobs SET last_run_at = ?, last_result = ?, next_run_at = ? WHERE id = ?",
        lastRunAt, lastResult, nextRunAt, id);
  });
}

}  // namespace tevako::localfs
