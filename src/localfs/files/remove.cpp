// Removing a file or folder with its page meta, index rows and bindings.
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "core/path.h"
#include "localfs/internal/at.h"
#include "localfs/internal/file_ops.h"
#include "localfs/internal/names.h"
#include "localfs/internal/pool.h"
#include "localfs/internal/tables.h"
#include "localfs/page_meta.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace {

// The index rows of the pages beneath a removed folder. Left behind, they
// would keep pages that are gone in the site map and the style summaries.
void dropIndexBeneath(const Store& s, const std::string& folder) {
  if (!internal::ensurePageIndexTable(s).ok()) return;
  auto db = internal::rowConn(s);
  if (!db.ok()) return;
  const std::string under = folder + "/";
  (void)(*db)->run("DELETE FROM page_index WHERE substr(resource, 1, length(?1)) = ?1", under);
}

}  // namespace

core::Status Store::Remove(std::string_view path) const {
  const std::string cleaned = core::path::clean(core::text::trim(path));
  if (internal::systemFolder(cleaned)) return core::Error(kErrInvalid);
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(cleaned));
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(*this, p, /*tree=*/true));
  return internal::removeAt(*this, p);
}

namespace internal {

core::Status removeAt(const Store& s, const SitePath& p) {
  const std::string& rel = p.rel();
  // Another spelling of a system folder is still one.
  if (systemFolder(rel)) return core::Error(kErrInvalid);
  // The ledger keeps what is about to go: a file's bytes, or for a folder
  // every file beneath it and then the folder itself.
  TEVAKO_RETURN_IF_ERROR(captureLocal(s, rel, "", "delete"));
  std::error_code ec;
  const bool folder = fs::is_directory(fs::symlink_status(p.abs(), ec));
  fs::remove_all(p.abs(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return core::osError("removing " + rel, ec);
  }
  if (htmlPage(rel)) (void)s.DeletePageIndex(rel);
  if (folder) dropIndexBeneath(s, rel);
  if (auto meta = ownPath(s, metaRel(rel)); meta.ok() && core::present(*meta)) {
    // What the page was bound to goes into the ledger with the page.
    TEVAKO_RETURN_IF_ERROR(captureLocal(s, metaRel(rel), "", "delete"));
    fs::remove(*meta, ec);
  }
  // File versions stay: a file created again at this path continues its
  // history, and the restore tool brings a removed file back from them.
  return s.unbindResource(rel);
}

}  // namespace internal

}  // namespace tevako::localfs
