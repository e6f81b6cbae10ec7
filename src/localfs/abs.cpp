// Confinement of site paths to the site folder.
#include <filesystem>
#include <system_error>

#include "core/confine.h"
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
  // A Store without a folder has no inside: resolving against the working
  // folder would let a failed open write wherever the process happens to be.
  if (core::text::trim(s.Root).empty()) return errOutside();
  const std::string root = core::path::clean(s.Root);
  const std::string_view trimmed = core::text::trim(path);
  const std::string cleaned = core::path::clean(trimmed);

  // An absolute path names a site file by the folder as the Store spells it,
  // or by the resolved folder, which is how abs answers.
  std::string base;
  if (core::path::startsWith(cleaned, "/")) {
    std::error_code ec;
    const std::string siteReal = fs::canonical(root, ec).string();
    if (insideSite(root, cleaned)) {
      base = root;
    } else if (!ec && siteReal != root && insideSite(siteReal, cleaned)) {
      base = siteReal;
    }
  }
  if (base.empty() && absLooksLikeHostPath(root, trimmed)) return errOutside();

  std::string relPath;
  if (!base.empty()) {
    auto r = core::path::rel(base, cleaned);
    if (!r || *r == "." || core::path::startsWith(*r, "..")) return errOutside();
    relPath = *r;
  } else {
    relPath = DecodeRel(path);
  }
  relPath = core::path::clean(relPath);
  // A top-level name that merely begins with two dots ("..x") is refused
  // too, as the lock keys refuse it.
  if (core::path::startsWith(relPath, "..")) return errOutside();
  return relPath;
}

core::Result<std::string> ownPath(const Store& s, std::string_view path) {
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, sitePath(s, path));
  const std::string root = core::path::clean(s.Root);
  // Refused wherever abs refuses, so a path leading out stays out.
  TEVAKO_RETURN_IF_ERROR(core::confine(root, rel));
  const std::string parent = core::path::dir(rel);
  std::string folder;
  if (parent == ".") {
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

bool Store::exists(std::string_view path) const {
  auto p = abs(path);
  if (!p.ok()) return false;
  std::error_code ec;
  return fs::exists(fs::path(*p), ec);
}

}  // namespace tevako::localfs
