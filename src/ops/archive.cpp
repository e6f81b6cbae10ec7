#include "ops/archive.h"

#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "ops/errors.h"
#include "ops/internal/blob.h"

namespace tevako::ops {

core::Result<std::string> ReadArchive(std::string_view site, std::string_view archiveDir,
                                      std::string_view name) {
  if (core::text::trim(site).empty()) return core::Error(kErrNoSite);
  // Joined as text: path's operator/ would let a rooted folder or name
  // replace the site folder instead of going below it.
  std::string root(site);
  TEVAKO_ASSIGN_OR_RETURN(std::string content,
                          core::readFile(root + "/" + std::string(archiveDir) + "/" + std::string(name)));
  auto hash = internal::parseBlobPointer(content);
  if (!hash) return content;
  std::string month = internal::monthFromArchive(archiveDir);
  std::string blob = month.empty() ? root + "/ops/blob/" + *hash
                                   : root + "/ops/" + month + "/blob/" + *hash;
  return core::readFile(blob);
}

}  // namespace tevako::ops
