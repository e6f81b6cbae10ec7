// Making a folder.
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "localfs/internal/at.h"
#include "localfs/internal/file_ops.h"
#include "localfs/internal/names.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

// The site path of the new folder. An absolute parent is read as every other
// operation reads a path: the site folder's own spelling leads to the site
// path and anything else on the machine is refused. Taken as typed, its
// whole chain of folders would be made again inside the site.
core::Result<std::string> newFolder(const Store& s, std::string_view parent,
                                    std::string_view name) {
  std::string_view p = core::text::trim(parent);
  if (!p.starts_with("/")) return internal::dirRel(parent, name);
  TEVAKO_ASSIGN_OR_RETURN(std::string leaf, internal::cleanDir(name));
  return internal::sitePath(s, std::string(p) + "/" + leaf);
}

}  // namespace

core::Status Store::Mkdir(std::string_view parent, std::string_view name) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, newFolder(*this, parent, name));
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(rel));
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(*this, p, /*tree=*/false));
  std::error_code ec;
  if (!std::filesystem::exists(p.abs(), ec)) {
    // Only a folder that is really new is worth a step; the ledger looks
    // again and records nothing when it is there after all.
    TEVAKO_RETURN_IF_ERROR(internal::captureLocal(*this, p.rel(), "", "mkdir"));
  }
  return core::makeDirs(p.abs());
}

}  // namespace tevako::localfs
