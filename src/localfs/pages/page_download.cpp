// Storing a page downloaded by the pull sync.
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/internal/pages.h"
#include "localfs/internal/pool.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

// Meta lists are equal when they hold the same strings in the same order; a
// missing list is an empty one.
bool sameList(const std::vector<std::string>& local, const std::optional<std::vector<std::string>>& server) {
  return server ? local == *server : local.empty();
}

}  // namespace

core::Result<bool> Store::SaveDownloaded(std::string_view uuid, std::string_view title,
                                         std::string_view path, std::string_view content,
                                         const std::optional<std::vector<std::string>>& meta,
                                         std::optional<core::SysTime> updated) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string found, internal::findPage(*this, uuid));
  bool moved = false;
  if (!found.empty()) {
    auto lifted = internal::intoSiteDir(*this, found);
    if (!lifted.ok()) {
      if (asLocked(lifted.error())) return false;
      return lifted.error();
    }
    found = lifted->rel;
    moved = lifted->moved;
    if (auto local = Read(found); local.ok()) {
      auto m = readMeta(found);
      if (local->Content == content && local->Title == title && local->Path == path &&
          sameList(local->Meta, meta) && m.ok() && (!updated || m->updated == updated)) {
        return moved;
      }
      // Local edits not yet published would be lost to the download: they
      // stay as a version of the page, from which the editor restores them.
      if (m.ok() && m->unpublished && local->Content != content) {
        if (auto kept = internal::addVersion(*this, found, local->Content, /*fileIsBase=*/false); !kept.ok()) {
          if (asLocked(kept.error())) return false;
          return kept.error().wrap("keeping the unpublished local copy of " + found + ": ");
        }
      }
    }
  }
  auto written = WritePage(uuid, title, path, content, meta);
  if (!written.ok()) {
    if (asLocked(written.error())) return false;
    return written.error();
  }
  TEVAKO_ASSIGN_OR_RETURN(pageMeta m, readMeta(*written));
  m.updated = updated;
  TEVAKO_RETURN_IF_ERROR(writeMeta(*written, m));
  return true;
}

}  // namespace tevako::localfs
