// Opening a Store by origin or by folder.
#include "core/path.h"
#include "core/text.h"
#include "localfs/internal/open.h"
#include "localfs/internal/pool.h"
#include "localfs/store.h"
#include "rundir/rundir.h"

namespace tevako::localfs {

namespace internal {

core::Result<Store> openFolder(std::string siteFolder) {
  // A blank folder would lay the site out in whatever the working folder
  // happens to be.
  if (core::text::trim(siteFolder).empty()) return core::Error("站点目录为空，无法打开站点");
  Store s;
  s.Root = std::move(siteFolder);
  TEVAKO_RETURN_IF_ERROR(s.ensure());
  TEVAKO_ASSIGN_OR_RETURN(s.DB, internal::openHeld(s.Root));
  return s;
}

}  // namespace internal

core::Result<Store> openOrigin(std::string_view origin, bool index) {
  TEVAKO_ASSIGN_OR_RETURN(std::string run, rundir::Ensure());
  TEVAKO_ASSIGN_OR_RETURN(Store s, internal::openFolder(core::path::join(run, "sites/" + siteKey(origin))));
  if (index) (void)s.SyncPageIndex();
  return s;
}

core::Result<Store> OpenDir(std::string_view siteFolder) {
  TEVAKO_ASSIGN_OR_RETURN(Store s, internal::openFolder(std::string(siteFolder)));
  (void)s.SyncPageIndex();
  return s;
}

}  // namespace tevako::localfs
