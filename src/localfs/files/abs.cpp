// Confinement of site paths to the site folder.
#include <filesystem>
#include <system_error>

#include "core/confine.h"
#include "core/site_path.h"
#include "core/path.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/internal/names.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace internal {

core::Result<std::string> sitePath(const Store& s, std::string_view path) {
  return core::siteSpelling(s.Root, path);
}

// Resolves the folder but leaves the last name as spelled, so a caller that renames or removes the
// result acts on that entry itself, even when it is a link. For "a/b.html", "a" goes through
// confine and "b.html" is joined on afterwards.
core::Result<std::string> ownPath(const Store& s, std::string_view path) {
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, sitePath(s, path));
  const std::string root = core::path::clean(s.Root);
  // Refused wherever abs refuses, so a path leading out stays out.
  TEVAKO_RETURN_IF_ERROR(core::confine(root, rel));
  const std::string parent = core::path::dir(rel);
  std::string folder;
  if (parent == ".") {
    // An entry directly in the site folder has the parent ".", so the root is resolved here; if
    // that fails, the cleaned root stands in.
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    folder = ec ? root : real.string();
  } else {
    TEVAKO_ASSIGN_OR_RETURN(folder, core::confine(root, parent));
  }
  return core::path::join(folder, core::path::base(rel));
}

}  // namespace internal

core::Result<std::string> Store::abs(std::string_view path) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, internal::sitePath(*this, path));
  return core::confine(core::path::clean(Root), rel);
}

core::Result<SitePath> Store::site(std::string_view spelling) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string spelled, internal::sitePath(*this, spelling));
  TEVAKO_ASSIGN_OR_RETURN(std::string absPath, core::confine(core::path::clean(Root), spelled));
  // Derived from the confined path, not from the spelling, so rel and spelled can differ when a
  // link lies on the way.
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, core::siteRelOfAbs(Root, absPath));
  return SitePath(std::move(spelled), std::move(rel), std::move(absPath));
}

// False also covers a path that abs refuses, a failed lookup and a link whose target is gone,
// since fs::exists follows links.
bool Store::exists(std::string_view path) const {
  auto p = abs(path);
  if (!p.ok()) return false;
  std::error_code ec;
  return fs::exists(fs::path(*p), ec);
}

}  // namespace tevako::localfs
