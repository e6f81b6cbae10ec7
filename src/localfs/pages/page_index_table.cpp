// The page-index table itself. Rows are written by the page indexer; the row
// moves of `follow` need the table to exist before they run.
#include "core/path.h"
#include "localfs/internal/row_db.h"
#include "localfs/internal/schema.h"
#include "localfs/internal/tables.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace internal {

core::Status ensurePageIndexTable(const Store& s) {
  return onSiteDB(s, "creating the page index", [](core::sqlite::Db& db) -> core::Status {
    TEVAKO_RETURN_IF_ERROR(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS page_index (
  resource TEXT PRIMARY KEY,
  content_hash TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  skeleton TEXT NOT NULL DEFAULT '',
  colors TEXT NOT NULL DEFAULT '',
  quotation_uuids TEXT NOT NULL DEFAULT '',
  fonts TEXT NOT NULL DEFAULT '',
  css_vars TEXT NOT NULL DEFAULT '',
  links TEXT NOT NULL DEFAULT '',
  images TEXT NOT NULL DEFAULT '',
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_page_index_hash ON page_index(content_hash);
)sql"));
    // Tables made before these columns existed gain them here. Only a
    // column that is missing is added, so any failure is a real one.
    for (const char* column : {"fonts", "css_vars", "links", "images"}) {
      TEVAKO_RETURN_IF_ERROR(ensureColumn(db, "page_index", column, "TEXT NOT NULL DEFAULT ''"));
    }
    return {};
  });
}

}  // namespace internal

core::Status Store::DeletePageIndex(std::string_view rel) const {
  TEVAKO_RETURN_IF_ERROR(internal::ensurePageIndexTable(*this));
  const std::string key = core::path::clean(rel);
  return internal::onSiteDB(*this, "deleting the page index row of " + key, [&](core::sqlite::Db& db) {
    return db.run("DELETE FROM page_index WHERE resource = ?", key);
  });
}

}  // namespace tevako::localfs
