// Confinement of site paths to the site folder.
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "localfs/errors.h"
#include "core/path.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace {

// The path with every symbolic link resolved; nullopt unless all of it exists.
std::optional<std::string> resolveLinks(const std::string& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r.string();
}

// True when something (a dangling link included) is at `p`.
bool presentNoFollow(const std::string& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

}  // namespace

core::Result<std::string> Store::abs(std::string_view path) const {
  // A Store without a folder has no inside: resolving against the working
  // folder would let a failed open write wherever the process happens to be.
  if (core::text::trim(Root).empty()) return errOutside();
  const std::string root = core::path::clean(Root);
  // Compare resolved paths with the resolved site folder, so that a run
  // folder below a symbolic link still holds its own files.
  const std::string siteReal = resolveLinks(root).value_or(root);
  const std::string_view trimmed = core::text::trim(path);
  const std::string cleaned = core::path::clean(trimmed);

  // An absolute path names a site file by the folder as the Store spells it,
  // or by the resolved folder, which is how this function answers.
  std::string base;
  if (core::path::startsWith(cleaned, "/")) {
    if (insideSite(root, cleaned)) {
      base = root;
    } else if (siteReal != root && insideSite(siteReal, cleaned)) {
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
  if (relPath.empty() || relPath == "." || core::path::startsWith(relPath, "..") ||
      core::path::startsWith(relPath, "/")) {
    return errOutside();
  }
  const std::string joined = core::path::join(root, relPath);
  if (!insideSite(root, joined)) return errOutside();

  if (presentNoFollow(joined)) {
    auto real = resolveLinks(joined);
    if (!real || !insideSite(siteReal, *real)) return errOutside();
    return *real;
  }
  // Not there yet: the nearest ancestor that resolves decides where a writer
  // would land. An ancestor that is present but does not resolve (a dangling
  // link) could lead anywhere once created, so it is refused.
  std::string cur = joined;
  for (;;) {
    std::string up = core::path::dir(cur);
    if (up == cur || up == ".") return joined;
    cur = up;
    if (auto real = resolveLinks(cur)) {
      auto rest = core::path::rel(cur, joined);
      if (!rest || *rest == "." || core::path::startsWith(*rest, "..") ||
          core::path::startsWith(*rest, "/") || !insideSite(siteReal, *real)) {
        return errOutside();
      }
      return core::path::join(*real, *rest);
    }
    if (presentNoFollow(cur)) return errOutside();
  }
}

bool Store::exists(std::string_view path) const {
  auto p = abs(path);
  if (!p.ok()) return false;
  std::error_code ec;
  return fs::exists(fs::path(*p), ec);
}

}  // namespace tevako::localfs
