// Aligning the local pages with the server's page list.
#include <map>
#include <set>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/pages.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace internal {

// Pages are found through their meta files, so a page without one is not listed. A meta file whose
// page is gone, that does not decode or that has no uuid fails the whole listing, as does a uuid
// used twice.
core::Result<std::vector<localPage>> listLocalPages(const Store& s) {
  TEVAKO_ASSIGN_OR_RETURN(std::string top, s.abs("网页"));
  std::vector<localPage> pages;
  std::map<std::string, size_t> byUUID;
  TEVAKO_RETURN_IF_ERROR(walkFiles(
      top, "网页", /*skipUnreadable=*/false,
      [&](const std::string& rel, const std::string& absPath, const DirEntry& e) -> core::Result<bool> {
        std::optional<std::string> page = pageOfMeta(e.name);
        if (!page) return false;
        if (page->empty() || !core::present(core::path::join(core::path::dir(absPath), *page))) {
          return errMismatch(e.name);
        }
        TEVAKO_ASSIGN_OR_RETURN(std::string text, readEntry(s, rel, absPath, e));
        localPage p;
        if (!decodeMeta(text, p.meta).ok() || p.meta.uuid.empty()) return errMismatch(e.name);
        p.resource = core::path::join(core::path::dir(rel), *page);
        // pages.size() is the index `p` gets from the push_back below, so the order of the two
        // matters. On a duplicate, emplace keeps the earlier entry, and its index names the first
        // page in the error.
        auto [at, fresh] = byUUID.emplace(p.meta.uuid, pages.size());
        if (!fresh) return errMismatch(pages[at->second].resource + " 与 " + p.resource);
        pages.push_back(std::move(p));
        return false;
      }));
  return pages;
}

}  // namespace internal

// The server's list decides: local pages not on it are removed, differing titles and paths are
// overwritten, and pages missing here are created. An empty list therefore removes every listed
// local page. `changed` may already be true when an error is returned, since earlier steps are not
// undone.
core::Status Store::AlignPages(const std::vector<ServerPage>& server, bool& changed) const {
  changed = false;
  // The whole list is checked before anything changes.
  std::map<std::string, const ServerPage*> listed;
  // The map points into `server`, which outlives it.
  for (const ServerPage& p : server) {
    if (core::text::trim(p.UUID).empty()) return core::Error("服务端页面缺少标识");
    if (!listed.emplace(p.UUID, &p).second) return core::Error("服务端页面标识重复: " + p.UUID);
  }
  TEVAKO_ASSIGN_OR_RETURN(std::vector<internal::localPage> local, internal::listLocalPages(*this));

  // A locked page is passed over; any other failure ends the alignment.
  auto step = [&](const core::Status& st) -> core::Status {
    if (st.ok()) {
      changed = true;
      return {};
    }
    if (asLocked(st.error())) return {};
    return st;
  };
  std::set<std::string> present;
  for (internal::localPage& p : local) {
    // Recorded before any step that a lock can stop, so a page passed over here is not taken for
    // missing in the second loop.
    present.insert(p.meta.uuid);
    auto it = listed.find(p.meta.uuid);
    if (it == listed.end()) {
      TEVAKO_RETURN_IF_ERROR(step(Remove(p.resource)));
      continue;
    }
    const ServerPage& sp = *it->second;
    // An aligned page is not written again, which leaves `changed` false when nothing differs.
    if (sp.Title == p.meta.title && sp.Path == p.meta.path) continue;
    // Only these two fields come from the server; the rest of the meta is written back as read.
    p.meta.title = sp.Title;
    p.meta.path = sp.Path;
    TEVAKO_RETURN_IF_ERROR(step(writeMeta(p.resource, p.meta)));
  }
  for (const ServerPage& sp : server) {
    if (present.contains(sp.UUID)) continue;
    auto touched = TouchPage(sp.UUID, sp.Title, sp.Path);
    TEVAKO_RETURN_IF_ERROR(step(touched.ok() ? core::Status() : core::Status(touched.error())));
  }
  return {};
}

}  // namespace tevako::localfs
