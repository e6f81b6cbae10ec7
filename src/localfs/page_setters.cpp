// What the editor and the tree change in a page's meta: its URL path, its
// navigation flag, its title (with the file's name), its unpublished mark.
#include "core/path.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/internal/pages.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

core::Status Store::SetPagePath(std::string_view rel, std::string_view urlPath) const {
  TEVAKO_ASSIGN_OR_RETURN(pageMeta m, readMeta(rel));
  m.path = std::string(core::text::trim(urlPath));
  return writeMeta(rel, m);
}

core::Status Store::SetInNav(std::string_view rel, bool on) const {
  TEVAKO_ASSIGN_OR_RETURN(pageMeta m, readMeta(rel));
  m.inNav = on;
  return writeMeta(rel, m);
}

core::Result<std::string> Store::Retitle(std::string_view rel, std::string_view title) const {
  std::string_view t = core::text::trim(title);
  if (t.ends_with(".html")) t.remove_suffix(5);
  const std::string name = safeName(t);
  if (name.empty()) return core::Error(kErrInvalid);
  // Pages are HTML whatever the title says; other files keep ".html" only
  // when they had it, and otherwise take the name as typed.
  const std::string cleaned = core::path::clean(core::text::trim(rel));
  const bool html = cleaned.starts_with("网页/") ||
                    core::text::lowerAscii(cleaned).ends_with(".html");
  const std::string fileName = html ? name + ".html" : name;
  TEVAKO_RETURN_IF_ERROR(Rename(cleaned, fileName));
  const std::string renamed = core::path::join(core::path::dir(cleaned), fileName);
  if (auto m = readMeta(renamed); m.ok()) {
    m->title = name;
    TEVAKO_RETURN_IF_ERROR(writeMeta(renamed, *m));
  }
  return renamed;
}

core::Status Store::ClearUnpublished(std::string_view rel) const {
  auto m = readMeta(rel);
  if (!m.ok() || !m->unpublished) return {};
  m->unpublished = false;
  return writeMeta(rel, *m);
}

core::Status Store::ClearUnpublishedUUID(std::string_view uuid) const {
  const std::string_view id = core::text::trim(uuid);
  if (id.empty()) return {};
  TEVAKO_ASSIGN_OR_RETURN(std::string found, internal::findPage(*this, id));
  if (found.empty()) return {};
  return ClearUnpublished(found);
}

}  // namespace tevako::localfs
