// Confinement of site paths to the site folder.
#include <filesystem>
#include <system_error>

#include "core/confine.h"
#include "core/path.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

core::Result<std::string> Store::abs(std::string_view path) const {
  // A Store without a folder has no inside: resolving against the working
  // folder would let a failed open write wherever the process happens to be.
  if (core::text::trim(Root).empty()) return errOutside();
  const std::string root = core::path::clean(Root);
  const std::string_view trimmed = core::text::trim(path);
  const std::string cleaned = core::path::clean(trimmed);

  // An absolute path names a site file by the folder as the Store spells it,
  // or by the resolved folder, which is how this function answers.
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
  return core::confine(root, relPath);
}

bool Store::exists(std::string_view path) const {
  auto p = abs(path);
  if (!p.ok()) return false;
  std::error_code ec;
  return fs::exists(fs::path(*p), ec);
}

}  // namespace tevako::localfs
