// Opening a Store by origin or by folder.
#include <mutex>
#include <set>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "localfs/internal/open.h"
#include "localfs/internal/pool.h"
#include "localfs/store.h"
#include "rundir/rundir.h"

namespace tevako::localfs {

namespace internal {

namespace {

// A writer killed between writing its temporary file and renaming it into
// place leaves ".<name>.tmp-<pid>-<n>" beside the file, which no undo
// takes away. Such files of processes that are gone are removed once per
// site and process: a process's own temporaries are never left behind
// while it lives, so looking again at every open would only cost a walk.
void sweepOnce(const std::string& folder) {
  static std::mutex mu;
  static std::set<std::string>* swept = new std::set<std::string>;  // guarded by mu
  const std::string key = core::path::clean(folder);
  {
    std::lock_guard lock(mu);
    if (!swept->insert(key).second) return;
  }
  (void)core::sweepStaleTemps(key);
}

}  // namespace

core::Result<Store> openFolder(std::string siteFolder) {
  // A blank folder would lay the site out in whatever the working folder
  // happens to be.
  if (core::text::trim(siteFolder).empty()) return core::Error("站点目录为空，无法打开站点");
  Store s;
  s.Root = std::move(siteFolder);
  TEVAKO_RETURN_IF_ERROR(internal::ensure(s));
  TEVAKO_ASSIGN_OR_RETURN(s.DB, internal::openHeld(s.Root));
  sweepOnce(s.Root);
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
