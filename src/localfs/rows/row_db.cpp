#include "localfs/internal/row_db.h"

#include "core/path.h"

namespace tevako::localfs::internal {

core::Error rowError(const std::string& siteFolder, std::string_view doing, const core::Error& err) {
  return err.wrap(std::string(doing) + " in " + core::path::join(siteFolder, "site.db") + ": ");
}

core::Status inSiteTransaction(const Store& store, std::string_view doing,
                               const std::function<core::Status(core::sqlite::Db&)>& body) {
  // The transaction's own connection opens the file without creating it, so
  // the schema must be there first.
  core::Status st = store.openDB();
  if (st.ok()) st = ownTransaction(store.Root, body);
  if (!st.ok()) return rowError(store.Root, doing, st.error());
  return {};
}

}  // namespace tevako::localfs::internal
