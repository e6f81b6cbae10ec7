#include "ops/archive.h"

#include <string>

#include "core/confine.h"
#include "core/files.h"
#include "core/text.h"
#include "ops/errors.h"
#include "ops/internal/blob.h"

namespace tevako::ops {

namespace {

// True when a stored archive folder or file name has a ".." element: rows
// are read from a database file anyone could edit, and such a row could
// otherwise name any file of the site, or climb out of it.
bool climbs(std::string_view path) {
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

core::Result<std::string> ReadArchive(std::string_view site, std::string_view archiveDir,
                                      std::string_view name) {
  if (core::text::trim(site).empty()) return core::Error(kErrNoSite);
  if (climbs(archiveDir) || climbs(name)) return core::Error(kErrOutside);
  TEVAKO_ASSIGN_OR_RETURN(std::string file,
                          core::confine(site, std::string(archiveDir) + "/" + std::string(name)));
  TEVAKO_ASSIGN_OR_RETURN(std::string content, core::readFile(file));
  auto hash = internal::parseBlobPointer(content);
  if (!hash) return content;
  std::string month = internal::monthFromArchive(archiveDir);
  TEVAKO_ASSIGN_OR_RETURN(
      std::string blob, core::confine(site, month.empty() ? "ops/blob/" + *hash
                                                          : "ops/" + month + "/blob/" + *hash));
  return core::readFile(blob);
}

}  // namespace tevako::ops
