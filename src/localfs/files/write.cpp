// Writing a file: the lock guard, the markup check, the ledger capture, the
// write itself, then the unpublished mark, the page index and the version.
#include "core/files.h"
#include "core/text.h"
#include "core/path.h"
#include "localfs/internal/at.h"
#include "localfs/internal/file_ops.h"
#include "localfs/internal/names.h"
#include "localfs/paths.h"
#include "localfs/store.h"
#include "ops/capture.h"

namespace tevako::localfs {

namespace internal {

core::Status captureLocal(const Store& s, std::string_view rel, std::string_view content,
                          std::string_view action) {
  std::string run(core::text::trim(s.RunID));
  if (run.empty()) run = core::text::trim(s.TurnID);
  if (run.empty()) return {};
  ops::CaptureRequest req;
  req.SessionID = s.SessionID;
  req.RunID = std::move(run);
  req.WorkID = s.WorkID;
  req.ItemID = s.ItemID;
  req.Resource = std::string(rel);
  constexpr std::string_view kRename = "rename:";
  if (action.starts_with(kRename)) {
    req.Action = "rename";
    req.From = std::string(rel);
    req.To = std::string(action.substr(kRename.size()));
  } else {
    req.Action = std::string(action);
    req.Content = std::string(content);
  }
  return ops::CaptureLocal(s.Root, req);
}

core::Status writeAt(const Store& s, const SitePath& p, std::string_view content) {
  TEVAKO_RETURN_IF_ERROR(guardAt(s, p, /*tree=*/false));
  TEVAKO_RETURN_IF_ERROR(RejectMarkupOnBinary(p.rel(), content));
  // The ledger gets the site path of the file actually written, so that an
  // undo finds it whatever spelling (escaped, absolute, "./…") the caller
  // used.
  TEVAKO_RETURN_IF_ERROR(captureLocal(s, p.rel(), content, ""));
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(p.abs())));
  // A missing or unreadable file counts as empty.
  std::string old = core::readFile(p.abs()).valueOr("");
  TEVAKO_RETURN_IF_ERROR(core::writeFileAtomic(p.abs(), content));
  if (content != old) markUnpublishedAt(s, p);
  if (htmlPage(p.rel())) (void)s.UpdatePageIndex(p.rel(), content);
  // Without a history the file now equals the content, so nothing is
  // added: a write in a turn only extends a history somebody started.
  if (!core::text::trim(s.TurnID).empty()) {
    (void)commitVersionAt(s, p, content, std::optional<std::string_view>(content));
  }
  return {};
}

}  // namespace internal

core::Status Store::Write(std::string_view path, std::string_view content) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(path));
  return internal::writeAt(*this, p, content);
}

core::Status Store::RestoreWrite(std::string_view path, std::string_view content) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(path));
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(*this, p, /*tree=*/false));
  TEVAKO_RETURN_IF_ERROR(RejectMarkupOnBinary(p.rel(), content));
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(p.abs())));
  TEVAKO_RETURN_IF_ERROR(core::writeFileAtomic(p.abs(), content));
  if (internal::htmlPage(p.rel())) (void)UpdatePageIndex(p.rel(), content);
  internal::markUnpublishedAt(*this, p, /*record=*/false);
  return {};
}

}  // namespace tevako::localfs
