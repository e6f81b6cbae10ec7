// What the editor and the tree change in a page's meta: its URL path, its
// navigation flag, its title (with the file's name), its unpublished mark.
#include "core/path.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/internal/at.h"
#include "localfs/internal/pages.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

// Reads the page's meta, lets `change` edit it, and writes it back under
// the page's lock, all on the one reading of the path.
template <class Change>
core::Status editMeta(const Store& s, std::string_view rel, Change change) {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, s.site(rel));
  TEVAKO_ASSIGN_OR_RETURN(pageMeta m, internal::readMetaAt(s, p));
  if (!change(m)) return {};
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(s, p, /*tree=*/false));
  return internal::writeMetaAt(s, p, m);
}

}  // namespace

core::Status Store::SetPagePath(std::string_view rel, std::string_view urlPath) const {
  return editMeta(*this, rel, [&](pageMeta& m) {
    m.path = std::string(core::text::trim(urlPath));
    return true;
  });
}

core::Status Store::SetInNav(std::string_view rel, bool on) const {
  return editMeta(*this, rel, [&](pageMeta& m) {
    m.inNav = on;
    return true;
  });
}

core::Result<std::string> Store::Retitle(std::string_view rel, std::string_view title) const {
  std::string_view t = core::text::trim(title);
  if (t.ends_with(".html")) t.remove_suffix(5);
  const std::string name = safeName(t);
  if (name.empty()) return core::Error(kErrInvalid);
  // Pages are HTML whatever the title says; other files keep ".html" only
  // when they had it, and otherwise take the name as typed.
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(rel));
  const std::string& cleaned = p.rel();
  const bool html = cleaned.starts_with("网页/") ||
                    core::text::lowerAscii(cleaned).ends_with(".html");
  const std::string fileName = html ? name + ".html" : name;
  TEVAKO_ASSIGN_OR_RETURN(const std::string renamed, Rename(cleaned, fileName));
  TEVAKO_ASSIGN_OR_RETURN(SitePath q, site(renamed));
  if (auto m = internal::readMetaAt(*this, q); m.ok()) {
    m->title = name;
    TEVAKO_RETURN_IF_ERROR(internal::writeMetaAt(*this, q, *m));
  }
  return renamed;
}

core::Status Store::ClearUnpublished(std::string_view rel) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(rel));
  auto m = internal::readMetaAt(*this, p);
  if (!m.ok() || !m->unpublished) return {};
  m->unpublished = false;
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(*this, p, /*tree=*/false));
  return internal::writeMetaAt(*this, p, *m);
}

core::Status Store::ClearUnpublishedUUID(std::string_view uuid) const {
  const std::string_view id = core::text::trim(uuid);
  if (id.empty()) return {};
  TEVAKO_ASSIGN_OR_RETURN(std::string found, internal::findPage(*this, id));
  if (found.empty()) return {};
  return ClearUnpublished(found);
}

}  // namespace tevako::localfs
