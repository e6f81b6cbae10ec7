// Long-term memory rows and route samples.
#include <algorithm>
#include <optional>

#include "core/text.h"
#include "localfs/internal/row_columns.h"
#include "localfs/internal/row_db.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

using internal::onSiteDB;
using internal::Stored;

// An empty vector is stored as NULL, the "no vector" of rows written before
// vectors were kept; both read back as empty.

// A memory row's columns but its id, in column order.
constexpr internal::Column<MemoryRow> kMemoryColumns[] = {
    {"kind", &MemoryRow::Kind},
    {"text", &MemoryRow::Text},
    {"trigger_text", &MemoryRow::Trigger},
    {"steps", &MemoryRow::Steps},
    {"basis", &MemoryRow::Basis},
    {"source", &MemoryRow::Source},
    {"vector", &MemoryRow::Vector, Stored::BlobOrNull},
    {"vec_model", &MemoryRow::VecModel},
    {"hits", &MemoryRow::Hits},
    {"success", &MemoryRow::Success},
    {"used_at", &MemoryRow::UsedAt},
    {"created_at", &MemoryRow::CreatedAt},
    {"stale", &MemoryRow::Stale},
    {"scope", &MemoryRow::Scope},
};

// A route sample's columns but its id, in column order.
constexpr internal::Column<RouteRow> kRouteColumns[] = {
    {"text", &RouteRow::Text},
    {"agent", &RouteRow::Agent},
    {"predicted", &RouteRow::Predicted},
    {"score", &RouteRow::Score},
    {"vector", &RouteRow::Vector, Stored::BlobOrNull},
    {"vec_model", &RouteRow::VecModel},
    {"state", &RouteRow::State},
    {"created_at", &RouteRow::CreatedAt},
};

// A vector set alone, stored as the column is.
std::optional<core::sqlite::Blob> vectorValue(std::string_view v) {
  // Gives NULL for an empty vector, as Stored::BlobOrNull does for whole rows, so both ways of
  // writing leave the same value in the column.
  if (v.empty()) return std::nullopt;
  return core::sqlite::Blob{v};
}

// `s` with each backslash, "%" and "_" preceded by a backslash, so that a
// LIKE pattern with a backslash as its escape matches them only as themselves.
std::string escapeLike(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // The backslash has to be escaped too, or one in the input would act as the escape of the
    // character after it. "a_b%" becomes "a\_b\%". Going byte by byte is fine for UTF-8, since no
    // byte of a multi-byte character equals one of these three.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// An empty kind means no filter and lists the memories of every kind, in id order.
core::Result<std::vector<MemoryRow>> Store::ListMemories(std::string_view kind) const {
  return onSiteDB(*this, "listing memories", [&](core::sqlite::Db& db) -> core::Result<std::vector<MemoryRow>> {
    std::string sql = "SELECT id, " + internal::columnList<MemoryRow>(kMemoryColumns) + " FROM memories";
    if (!kind.empty()) sql += " WHERE kind = ?";
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql + " ORDER BY id"));
    // Must test the same condition as the WHERE clause above: without a kind the statement has no
    // parameter, and SQLite refuses to bind one that does not exist.
    if (!kind.empty()) TEVAKO_RETURN_IF_ERROR(st.bindAll(kind));
    return internal::readAll(
        st, [](const core::sqlite::Stmt& s) { return internal::readWithID<MemoryRow>(s, kMemoryColumns); });
  });
}

// The ID in `m` plays no part, because kMemoryColumns leaves the id out. The other fields are
// stored as given, counters and times included.
core::Result<int64_t> Store::AddMemory(const MemoryRow& m) const {
  return onSiteDB(*this, "adding memory", [&](core::sqlite::Db& db) {
    return internal::insertRow<MemoryRow>(db, "memories", m, kMemoryColumns);
  });
}

// Overwrites every column in kMemoryColumns, hits, used_at and stale among them, so `m` should be
// a full row as ListMemories returns it. One read before a TouchMemories call puts the older count
// back.
core::Status Store::UpdateMemory(const MemoryRow& m) const {
  return onSiteDB(*this, "updating memory", [&](core::sqlite::Db& db) -> core::Status {
    static const std::string sql =
        "UPDATE memories SET " + internal::assignments<MemoryRow>(kMemoryColumns) + " WHERE id = ?";
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
    TEVAKO_RETURN_IF_ERROR(internal::bindColumns<MemoryRow>(st, m, kMemoryColumns));
    // The id is the last question mark, after one for each column: with 14 columns it is parameter
    // 15. Taking the number from the table keeps it right when a column is added.
    TEVAKO_RETURN_IF_ERROR(st.bind(static_cast<int>(std::size(kMemoryColumns)) + 1, m.ID));
    return st.run();
  });
}

core::Status Store::DeleteMemory(int64_t id) const {
  return onSiteDB(*this, "deleting memory",
                  [&](core::sqlite::Db& db) { return db.run("DELETE FROM memories WHERE id = ?", id); });
}

// Adds one hit per entry of `ids`, not per distinct memory: {3, 3} raises the hits of memory 3 by
// two. An empty list returns before the database is opened.
core::Status Store::TouchMemories(const std::vector<int64_t>& ids, std::string_view at) const {
  if (ids.empty()) return {};
  return onSiteDB(*this, "touching memories", [&](core::sqlite::Db& db) -> core::Status {
    TEVAKO_ASSIGN_OR_RETURN(
        auto st, db.prepare("UPDATE memories SET hits = hits + 1, used_at = ? WHERE id = ?"));
    for (int64_t id : ids) {
      // SQLite does not accept new bindings on a statement that has run until it is reset. On the
      // first pass this changes nothing.
      TEVAKO_RETURN_IF_ERROR(st.reset());
      TEVAKO_RETURN_IF_ERROR(st.bindAll(at, id));
      TEVAKO_RETURN_IF_ERROR(st.run());
    }
    return {};
  });
}

// Marks the experiences whose steps or basis mention `path` and returns how many were changed.
// Rows already stale are left out, so a second call with the same path returns 0 unless new
// experiences came in between.
core::Result<int64_t> Store::StaleMemories(std::string_view path) const {
  std::string rel(core::text::trim(path));
  // Stored text is matched with forward slashes, so a path given with backslashes is brought to
  // that form first. This has to come before escapeLike, whose own backslashes would otherwise be
  // turned into slashes.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const size_t first = rel.find_first_not_of('/');
  // A path that is blank or all slashes would leave the pattern "%%", which matches any text and
  // would mark every experience stale.
  if (first == std::string::npos) return int64_t{0};
  // Cuts the slashes off both ends. For "/src/a.cpp/" the first other character is at 1 and the
  // last at 9, so 9 - 1 + 1 = 9 characters remain: "src/a.cpp".
  rel = rel.substr(first, rel.find_last_not_of('/') - first + 1);
  const std::string pattern = "%" + escapeLike(rel) + "%";
  return onSiteDB(*this, "marking experiences stale", [&](core::sqlite::Db& db) {
    // The pattern is bound once and used twice through ?1. RETURNING yields one row for each
    // memory changed, which gives countChanged its number. In the SQL itself the escape is a
    // single backslash.
    return internal::countChanged(
        db,
        "UPDATE memories SET stale = 1 WHERE kind = 'experience' AND stale = 0 AND "
        "(steps LIKE ?1 ESCAPE '\\' OR basis LIKE ?1 ESCAPE '\\') RETURNING id",
        pattern);
  });
}

// Lists the samples in exactly the given state, oldest id first; no value stands for all states.
core::Result<std::vector<RouteRow>> Store::ListRoutes(int64_t state) const {
  return onSiteDB(*this, "listing route samples", [&](core::sqlite::Db& db) -> core::Result<std::vector<RouteRow>> {
    static const std::string sql = "SELECT id, " + internal::columnList<RouteRow>(kRouteColumns) +
                                   " FROM route_samples WHERE state = ? ORDER BY id";
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
    TEVAKO_RETURN_IF_ERROR(st.bindAll(state));
    return internal::readAll(
        st, [](const core::sqlite::Stmt& s) { return internal::readWithID<RouteRow>(s, kRouteColumns); });
  });
}

core::Result<int64_t> Store::AddRoute(const RouteRow& r) const {
  return onSiteDB(*this, "adding route sample", [&](core::sqlite::Db& db) {
    return internal::insertRow<RouteRow>(db, "route_samples", r, kRouteColumns);
  });
}

// Vector and model change in one statement, so a reader never finds a new vector beside the old
// model name. An empty vector clears the column to NULL, but the model is still written as given.
core::Status Store::SetRouteVector(int64_t id, std::string_view vector, std::string_view model) const {
  return onSiteDB(*this, "storing route vector", [&](core::sqlite::Db& db) {
    return db.run("UPDATE route_samples SET vector = ?, vec_model = ? WHERE id = ?",
                  vectorValue(vector), model, id);
  });
}

// Moves all samples in state 0 to `state` and returns their number. Samples that have already left
// state 0 are not touched again.
core::Result<int64_t> Store::SettleRoutes(int64_t state) const {
  return onSiteDB(*this, "settling route samples", [&](core::sqlite::Db& db) {
    return internal::countChanged(db, "UPDATE route_samples SET state = ? WHERE state = 0 RETURNING id",
                                  state);
  });
}

// Deletes the surplus over `keep`, samples in state -1 first and then the rest, lowest id first
// within each group. With ids 1 to 10, keep = 7 and state -1 on 4 and 9, the limit is 3 and rows
// 4, 9 and 1 go. With keep = 20 the limit is 0 and nothing goes.
core::Status Store::PruneRoutes(int64_t keep) const {
  return onSiteDB(*this, "pruning route samples", [&](core::sqlite::Db& db) {
    // One statement, so the count and the delete see the same rows. The
    // count is clamped at 0 because SQLite reads a negative LIMIT as none,
    // which would delete every row.
    return db.run(
        "DELETE FROM route_samples WHERE id IN (SELECT id FROM route_samples "
        "ORDER BY (state = -1) DESC, id LIMIT max(0, (SELECT COUNT(*) FROM route_samples) - ?))",
        keep);
  });
}

}  // namespace tevako::localfs
