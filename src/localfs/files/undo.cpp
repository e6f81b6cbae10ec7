// Taking a run's local changes back, and the page bindings with them.
#include <set>

#include "core/path.h"
#include "core/text.h"
#include "localfs/internal/at.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/pages.h"
#include "localfs/internal/row_db.h"
#include "localfs/store.h"
#include "ops/restore.h"

namespace tevako::localfs {

namespace {

// The pages the steps may have changed the identity of: a meta file
// restored, removed or moved back, a page file itself, every page with a
// meta file beneath a folder a step names, and every page bound at or
// beneath one of those paths.
std::set<std::string> pagesOfSteps(const Store& st, const std::vector<ops::Step>& steps) {
  std::set<std::string> pages;
  for (const ops::Step& s : steps) {
    if (s.Kind != "local") continue;
    for (const std::string* rel : {&s.Resource, &s.From, &s.To}) {
      const std::string cleaned = core::path::clean(core::text::trim(*rel));
      if (cleaned.empty() || cleaned == "." || core::path::escapes(cleaned)) continue;
      if (auto page = internal::pageOfMeta(core::path::base(cleaned))) {
        if (!page->empty()) pages.insert(core::path::join(core::path::dir(cleaned), *page));
        continue;
      }
      pages.insert(cleaned);
      if (auto dir = st.site(cleaned); dir.ok()) {
        (void)internal::walkFiles(
            dir->abs(), dir->rel(), /*skipUnreadable=*/true,
            [&](const std::string& file, const std::string&, const internal::DirEntry& e) -> core::Result<bool> {
              if (auto page = internal::pageOfMeta(e.name); page && !page->empty()) {
                pages.insert(core::path::join(core::path::dir(file), *page));
              }
              return false;
            });
      }
      auto bound = internal::onSiteDB(
          st, "reading the bindings under " + cleaned,
          [&](core::sqlite::Db& db) -> core::Result<std::vector<std::string>> {
            TEVAKO_ASSIGN_OR_RETURN(
                auto q, db.prepare("SELECT resource FROM page_links WHERE resource = ?1 OR "
                                   "substr(resource, 1, length(?2)) = ?2"));
            TEVAKO_RETURN_IF_ERROR(q.bindAll(cleaned, cleaned + "/"));
            return internal::readAll(q, [](core::sqlite::Stmt& row) { return row.text(0); });
          });
      if (bound.ok()) pages.insert(bound->begin(), bound->end());
    }
  }
  return pages;
}

}  // namespace

core::Status Store::UndoLocal(const std::vector<ops::Step>& steps,
                              std::vector<std::string>& restored) const {
  core::Status undone = ops::RestoreStepsLocal(Root, steps, restored);
  // The rows that followed a rename (versions, bindings, asset links, the
  // page index) follow it back, newest first as the restore went.
  if (undone.ok()) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      if (it->Kind != "local" || it->Covered || it->Action != "rename") continue;
      (void)follow(core::path::clean(it->To), core::path::clean(it->From));
    }
  }
  // The meta files are the authority on which file is which server page;
  // the rows are brought back in line with what the undo left on disk,
  // also when it stopped part way.
  std::vector<std::pair<std::string, pageMeta>> bound;
  std::vector<std::string> unbound;
  for (const std::string& page : pagesOfSteps(*this, steps)) {
    auto p = site(page);
    if (!p.ok()) continue;
    auto m = internal::readMetaAt(*this, *p);
    if (m.ok() && !core::text::trim(m->uuid).empty()) {
      bound.emplace_back(p->rel(), std::move(*m));
    } else {
      unbound.push_back(p->rel());
    }
  }
  core::Status rebound;
  if (!bound.empty() || !unbound.empty()) {
    rebound = internal::inSiteTransaction(
        *this, "binding the pages an undo brought back", [&](core::sqlite::Db& db) -> core::Status {
          for (const std::string& rel : unbound) {
            TEVAKO_RETURN_IF_ERROR(db.run("DELETE FROM page_links WHERE resource = ?", rel));
          }
          for (const auto& [rel, m] : bound) {
            const std::string id(core::text::trim(m.uuid));
            TEVAKO_RETURN_IF_ERROR(
                db.run("DELETE FROM page_links WHERE uuid = ? OR resource = ?", id, rel));
            TEVAKO_RETURN_IF_ERROR(
                db.run("INSERT INTO page_links(uuid, resource, title, path) VALUES(?, ?, ?, ?)",
                       id, rel, m.title, m.path));
          }
          return {};
        });
  }
  if (!undone.ok()) return undone;
  return rebound;
}

}  // namespace tevako::localfs
