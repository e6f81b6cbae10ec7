// Indexing one page after it was written.
#include "core/encoding.h"
#include "core/path.h"
#include "localfs/internal/names.h"
#include "localfs/internal/page_index.h"
#include "localfs/internal/pool.h"
#include "localfs/internal/tables.h"
#include "localfs/store.h"

namespace tevako::localfs {

// The site scan and UpdatePageIndex both compare this hash with the stored one, so they must share
// it: with another hash here, stored rows would no longer match and their pages would be extracted
// again.
std::string ComputeContentHash(std::string_view content) { return core::sha256Hex(content); }

namespace internal {

// The table must exist before this is prepared, and the conflict clause relies on resource being
// its primary key. updated_at is set in the update branch too, since a column default applies only
// to a new row.
core::Result<core::sqlite::Stmt> prepareIndexUpsert(core::sqlite::Db& db) {
  return db.prepare(R"sql(
INSERT INTO page_index(resource, content_hash, title, skeleton, colors, quotation_uuids, fonts,
                       css_vars, links, images, updated_at)
VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)
ON CONFLICT(resource) DO UPDATE SET
  content_hash = excluded.content_hash, title = excluded.title, skeleton = excluded.skeleton,
  colors = excluded.colors, quotation_uuids = excluded.quotation_uuids, fonts = excluded.fonts,
  css_vars = excluded.css_vars, links = excluded.links, images = excluded.images,
  updated_at = CURRENT_TIMESTAMP)sql");
}

core::Status upsertPageIndex(core::sqlite::Stmt& upsert, std::string_view resource, std::string_view hash,
                             const PageExtract& e) {
  // The values go by position and must keep the order of the ten placeholders in
  // prepareIndexUpsert.
  core::Status done = upsert.bindAll(resource, hash, e.Title, e.Skeleton, e.Colors, e.QuotationUUIDs, e.Fonts,
                                     e.CSSVars, e.Links, e.Images);
  if (done.ok()) done = upsert.run();
  // Reset even after a failure, so that the statement can be bound again for the next row of a
  // batch. The first error wins; that of the reset is returned only when the write succeeded.
  core::Status reset = upsert.reset();
  return done.ok() ? reset : done;
}

}  // namespace internal

core::Status Store::UpdatePageIndex(std::string_view rel, std::string_view content) const {
  const std::string resource = core::path::clean(rel);
  // Other files are no error: they succeed without touching the database.
  if (!internal::htmlPage(resource)) return {};
  TEVAKO_RETURN_IF_ERROR(internal::ensurePageIndexTable(*this));
  TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
  const std::string hash = ComputeContentHash(content);
  {
    // The block ends this query before the upsert is prepared on the same connection.
    TEVAKO_ASSIGN_OR_RETURN(auto st, db->prepare("SELECT content_hash FROM page_index WHERE resource = ?"));
    TEVAKO_RETURN_IF_ERROR(st.bindAll(resource));
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    // An unchanged page is never extracted again, and keeps its time.
    if (row && st.text(0) == hash) return {};
  }
  TEVAKO_ASSIGN_OR_RETURN(auto upsert, internal::prepareIndexUpsert(*db));
  return internal::upsertPageIndex(upsert, resource, hash, ExtractPageMeta(content));
}

}  // namespace tevako::localfs
