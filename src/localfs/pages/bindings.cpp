// Database rows that belong to a resource: page bindings and the carrying of
// every row along a move or rename.
#include <fmt/format.h>

#include "core/text.h"
#include "localfs/errors.h"
#include "core/path.h"
#include "localfs/internal/pool.h"
#include "localfs/internal/row_db.h"
#include "localfs/internal/tables.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

// Rows whose resource is ?1 or lies under it (?2 is ?1 + "/"), compared
// exactly: LIKE would fold ASCII case and treat "_" and "%" as wildcards.
constexpr std::string_view kAtOrUnder = "(resource = ?1 OR substr(resource, 1, length(?2)) = ?2)";

// The resource bound to `uuid` on `db`, nullopt when none.
core::Result<std::optional<std::string>> boundTo(core::sqlite::Db& db, std::string_view uuid) {
  TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT resource FROM page_links WHERE uuid = ?"));
  TEVAKO_RETURN_IF_ERROR(st.bindAll(uuid));
  TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(st.text(0));
}

}  // namespace

core::Result<std::optional<std::string>> Store::lookupPage(std::string_view uuid) const {
  return internal::onSiteDB(*this, "looking up page " + std::string(uuid),
                            [&](core::sqlite::Db& db) { return boundTo(db, uuid); });
}

core::Status Store::bindPage(std::string_view uuid, std::string_view resource,
                             std::string_view title, std::string_view path) const {
  std::string id(core::text::trim(uuid));
  if (id.empty() || resource.empty()) return errMismatch("空标识");
  // One transaction: the check of the present binding and the rebinding see
  // one state, and a failed insert does not leave the uuid unbound.
  std::optional<core::Error> mismatch;
  TEVAKO_RETURN_IF_ERROR(internal::inSiteTransaction(
      *this, "binding page " + id + " to " + std::string(resource),
      [&](core::sqlite::Db& db) -> core::Status {
        TEVAKO_ASSIGN_OR_RETURN(std::optional<std::string> bound, boundTo(db, id));
        if (bound && *bound != resource && exists(*bound)) {
          mismatch = errMismatch(*bound + " 与 " + std::string(resource));
          return {};  // nothing written
        }
        TEVAKO_RETURN_IF_ERROR(
            db.run("DELETE FROM page_links WHERE uuid = ? OR resource = ?", id, resource));
        return db.run("INSERT INTO page_links(uuid, resource, title, path) VALUES(?, ?, ?, ?)", id,
                      resource, title, path);
      }));
  if (mismatch) return *mismatch;
  return {};
}

core::Status Store::unbindResource(std::string_view resource) const {
  const std::string under = std::string(resource) + "/";
  return internal::onSiteDB(*this, "unbinding " + std::string(resource),
                            [&](core::sqlite::Db& db) -> core::Status {
                              for (std::string_view table : {"page_links", "asset_links"}) {
                                TEVAKO_RETURN_IF_ERROR(db.run(
                                    fmt::format("DELETE FROM {} WHERE {}", table, kAtOrUnder),
                                    resource, under));
                              }
                              return {};
                            });
}

core::Status Store::follow(std::string_view from, std::string_view to) const {
  const std::string src = core::path::clean(from);
  const std::string dst = core::path::clean(to);
  if (src == dst) return {};
  // A missing page-index table makes the transaction below fail, which is
  // the right outcome; its own failure needs no separate report.
  (void)internal::ensurePageIndexTable(*this);
  const std::string srcUnder = src + "/";
  const std::string dstUnder = dst + "/";
  auto move = [&](core::sqlite::Db& db) -> core::Status {
    for (std::string_view table : {"file_versions", "page_links", "page_index"}) {
      TEVAKO_RETURN_IF_ERROR(
          db.run(fmt::format("DELETE FROM {} WHERE {}", table, kAtOrUnder), dst, dstUnder));
    }
    // The new resource is the destination followed by what came after the
    // source, counted in characters (substr counts characters on text).
    for (std::string_view table : {"page_links", "file_versions", "asset_links", "page_index"}) {
      TEVAKO_RETURN_IF_ERROR(db.run(
          fmt::format("UPDATE {} SET resource = ?3 || substr(resource, length(?1) + 1) WHERE {}",
                      table, kAtOrUnder),
          src, srcUnder, dst));
    }
    return {};
  };
  return internal::inSiteTransaction(*this, "moving the rows of " + src + " to " + dst, move);
}

namespace internal {

core::Status ensureSnapshotTable(const Store& s) {
  return onSiteDB(s, "creating the snapshot table", [](core::sqlite::Db& db) {
    return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS turn_snapshots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  turn_id TEXT NOT NULL,
  resource TEXT NOT NULL,
  action TEXT NOT NULL,
  pre_content TEXT NOT NULL,
  post_content TEXT NOT NULL,
  reverted INTEGER NOT NULL DEFAULT 0,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_turn_snapshots_turn ON turn_snapshots(turn_id);
CREATE INDEX IF NOT EXISTS idx_turn_snapshots_reverted ON turn_snapshots(reverted);
)sql");
  });
}

}  // namespace internal

core::Result<std::optional<std::string>> Store::EarliestPreContent(
    std::string_view resource) const {
  TEVAKO_RETURN_IF_ERROR(internal::ensureSnapshotTable(*this));
  const std::string key = core::path::clean(resource);
  return internal::onSiteDB(
      *this, "reading the snapshots of " + key,
      [&](core::sqlite::Db& db) -> core::Result<std::optional<std::string>> {
        TEVAKO_ASSIGN_OR_RETURN(
            auto st, db.prepare("SELECT pre_content FROM turn_snapshots WHERE resource = ? AND "
                                "pre_content != '' ORDER BY id ASC LIMIT 1"));
        TEVAKO_RETURN_IF_ERROR(st.bindAll(key));
        TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row) return std::optional<std::string>();
        return std::optional<std::string>(st.text(0));
      });
}

}  // namespace tevako::localfs
