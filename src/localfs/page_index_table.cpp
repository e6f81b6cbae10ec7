// The page-index table itself. Rows are written by the page indexer; the row
// moves of `follow` need the table to exist before they run.
#include "core/path.h"
#include "localfs/internal/pool.h"
#include "localfs/internal/tables.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace internal {

core::Status ensurePageIndexTable(const Store& s) {
  TEVAKO_ASSIGN_OR_RETURN(DbPtr db, rowConn(s));
  TEVAKO_RETURN_IF_ERROR(db->exec(R"sql(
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
  // Tables made before these columns existed gain them here; on a current
  // table each statement fails because the column is there, as expected.
  for (const char* column : {"fonts TEXT NOT NULL DEFAULT ''", "css_vars TEXT NOT NULL DEFAULT ''",
                             "links TEXT NOT NULL DEFAULT ''", "images TEXT NOT NULL DEFAULT ''"}) {
    (void)db->exec(std::string("ALTER TABLE page_index ADD COLUMN ") + column);
  }
  return {};
}

}  // namespace internal

core::Status Store::DeletePageIndex(std::string_view rel) const {
  TEVAKO_RETURN_IF_ERROR(internal::ensurePageIndexTable(*this));
  TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
  return db->run("DELETE FROM page_index WHERE resource = ?", core::path::clean(rel));
}

}  // namespace tevako::localfs
