// Long-term memory rows and route samples.
#include <algorithm>
#include <optional>

#include "core/text.h"
#include "localfs/internal/row_db.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

using internal::onSiteDB;

constexpr std::string_view kMemoryColumns =
    "id, kind, text, trigger_text, steps, basis, source, vector, vec_model, hits, success, "
    "used_at, created_at, stale, scope";

MemoryRow readMemory(core::sqlite::Stmt& st) {
  MemoryRow m;
  m.ID = st.int64(0);
  m.Kind = st.text(1);
  m.Text = st.text(2);
  m.Trigger = st.text(3);
  m.Steps = st.text(4);
  m.Basis = st.text(5);
  m.Source = st.text(6);
  m.Vector = st.blob(7);
  m.VecModel = st.text(8);
  m.Hits = st.int64(9);
  m.Success = st.int64(10);
  m.UsedAt = st.text(11);
  m.CreatedAt = st.text(12);
  m.Stale = st.int64(13) != 0;
  m.Scope = st.text(14);
  return m;
}

constexpr std::string_view kRouteColumns =
    "id, text, agent, predicted, score, vector, vec_model, state, created_at";

RouteRow readRoute(core::sqlite::Stmt& st) {
  return RouteRow{st.int64(0), st.text(1), st.text(2), st.text(3), st.real(4),
                  st.blob(5),  st.text(6), st.int64(7), st.text(8)};
}

// An empty vector is stored as NULL, the "no vector" of rows written before
// vectors were kept; both read back as empty.
std::optional<core::sqlite::Blob> vectorValue(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return core::sqlite::Blob{v};
}

// `s` with each backslash, "%" and "_" preceded by a backslash, so that a
// LIKE pattern with a backslash as its escape matches them only as themselves.
std::string escapeLike(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

core::Result<std::vector<MemoryRow>> Store::ListMemories(std::string_view kind) const {
  return onSiteDB(*this, "listing memories", [&](core::sqlite::Db& db) -> core::Result<std::vector<MemoryRow>> {
    std::string sql = "SELECT " + std::string(kMemoryColumns) + " FROM memories";
    if (!kind.empty()) sql += " WHERE kind = ?";
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql + " ORDER BY id"));
    if (!kind.empty()) TEVAKO_RETURN_IF_ERROR(st.bindAll(kind));
    return internal::readAll(st, readMemory);
  });
}

core::Result<int64_t> Store::AddMemory(const MemoryRow& m) const {
  return onSiteDB(*this, "adding memory", [&](core::sqlite::Db& db) {
    return internal::insertReturningID(
        db,
        "INSERT INTO memories(kind, text, trigger_text, steps, basis, source, vector, vec_model, "
        "hits, success, used_at, created_at, stale, scope) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
        m.Kind, m.Text, m.Trigger, m.Steps, m.Basis, m.Source, vectorValue(m.Vector), m.VecModel,
        m.Hits, m.Success, m.UsedAt, m.CreatedAt, m.Stale, m.Scope);
  });
}

core::Status Store::UpdateMemory(const MemoryRow& m) const {
  return onSiteDB(*this, "updating memory", [&](core::sqlite::Db& db) {
    return db.run(
        "UPDATE memories SET kind = ?, text = ?, trigger_text = ?, steps = ?, basis = ?, "
        "source = ?, vector = ?, vec_model = ?, hits = ?, success = ?, used_at = ?, "
        "created_at = ?, stale = ?, scope = ? WHERE id = ?",
        m.Kind, m.Text, m.Trigger, m.Steps, m.Basis, m.Source, vectorValue(m.Vector), m.VecModel,
        m.Hits, m.Success, m.UsedAt, m.CreatedAt, m.Stale, m.Scope, m.ID);
  });
}

core::Status Store::DeleteMemory(int64_t id) const {
  return onSiteDB(*this, "deleting memory",
                  [&](core::sqlite::Db& db) { return db.run("DELETE FROM memories WHERE id = ?", id); });
}

core::Status Store::TouchMemories(const std::vector<int64_t>& ids, std::string_view at) const {
  if (ids.empty()) return {};
  return onSiteDB(*this, "touching memories", [&](core::sqlite::Db& db) -> core::Status {
    TEVAKO_ASSIGN_OR_RETURN(
        auto st, db.prepare("UPDATE memories SET hits = hits + 1, used_at = ? WHERE id = ?"));
    for (int64_t id : ids) {
      TEVAKO_RETURN_IF_ERROR(st.reset());
      TEVAKO_RETURN_IF_ERROR(st.bindAll(at, id));
      TEVAKO_RETURN_IF_ERROR(st.run());
    }
    return {};
  });
}

core::Result<int64_t> Store::StaleMemories(std::string_view path) const {
  std::string rel(core::text::trim(path));
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const size_t first = rel.find_first_not_of('/');
  if (first == std::string::npos) return int64_t{0};
  rel = rel.substr(first, rel.find_last_not_of('/') - first + 1);
  const std::string pattern = "%" + escapeLike(rel) + "%";
  return onSiteDB(*this, "marking experiences stale", [&](core::sqlite::Db& db) {
    return internal::countChanged(
        db,
        "UPDATE memories SET stale = 1 WHERE kind = 'experience' AND stale = 0 AND "
        "(steps LIKE ?1 ESCAPE '\\' OR basis LIKE ?1 ESCAPE '\\') RETURNING id",
        pattern);
  });
}

core::Result<std::vector<RouteRow>> Store::ListRoutes(int64_t state) const {
  return onSiteDB(*this, "listing route samples", [&](core::sqlite::Db& db) -> core::Result<std::vector<RouteRow>> {
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT " + std::string(kRouteColumns) +
                                                " FROM route_samples WHERE state = ? ORDER BY id"));
    TEVAKO_RETURN_IF_ERROR(st.bindAll(state));
    return internal::readAll(st, readRoute);
  });
}

core::Result<int64_t> Store::AddRoute(const RouteRow& r) const {
  return onSiteDB(*this, "adding route sample", [&](core::sqlite::Db& db) {
    return internal::insertReturningID(
        db,
        "INSERT INTO route_samples(text, agent, predicted, score, vector, vec_model, state, "
        "created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
        r.Text, r.Agent, r.Predicted, r.Score, vectorValue(r.Vector), r.VecModel, r.State,
        r.CreatedAt);
  });
}

core::Status Store::SetRouteVector(int64_t id, std::string_view vector, std::string_view model) const {
  return onSiteDB(*this, "storing route vector", [&](core::sqlite::Db& db) {
    return db.run("UPDATE route_samples SET vector = ?, vec_model = ? WHERE id = ?",
                  vectorValue(vector), model, id);
  });
}

core::Result<int64_t> Store::SettleRoutes(int64_t state) const {
  return onSiteDB(*this, "settling route samples", [&](core::sqlite::Db& db) {
    return internal::countChanged(db, "UPDATE route_samples SET state = ? WHERE state = 0 RETURNING id",
                                  state);
  });
}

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
