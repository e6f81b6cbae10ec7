// Making a folder.
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "localfs/internal/file_ops.h"
#include "localfs/internal/names.h"
#include "localfs/store.h"

namespace tevako::localfs {

core::Status Store::Mkdir(std::string_view parent, std::string_view name) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, internal::dirRel(parent, name));
  TEVAKO_RETURN_IF_ERROR(GuardWrite(rel));
  TEVAKO_ASSIGN_OR_RETURN(std::string absPath, abs(rel));
  std::error_code ec;
  if (!std::filesystem::exists(absPath, ec)) {
    // Only a folder that is really new is worth a step; the ledger looks
    // again and records nothing when it is there after all.
    TEVAKO_ASSIGN_OR_RETURN(std::string siteRel, internal::siteRel(*this, absPath));
    TEVAKO_RETURN_IF_ERROR(internal::captureLocal(*this, siteRel, "", "mkdir"));
  }
  return core::makeDirs(absPath);
}

}  // namespace tevako::localfs
