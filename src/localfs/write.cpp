// Writing a file: the lock guard, the markup check, the ledger capture, the
// write itself, then the unpublished mark, the page index and the version.
#include "core/files.h"
#include "core/text.h"
#include "core/path.h"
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

}  // namespace internal

void Store::markLocalUnpublished(std::string_view rel) const {
  if (IsDraft(rel)) return;
  auto m = readMeta(rel);
  if (!m.ok() || core::text::trim(m->uuid).empty() || m->unpublished) return;
  m->unpublished = true;
  (void)writeMeta(rel, *m);
}

namespace {

// The first checks of a write and the resolved target: the lock guard, the
// markup check and confinement, before anything is captured or changed.
core::Result<std::string> prepareWrite(const Store& s, std::string_view path,
                                       std::string_view content) {
  TEVAKO_RETURN_IF_ERROR(s.GuardWrite(path));
  TEVAKO_RETURN_IF_ERROR(RejectMarkupOnBinary(path, content));
  return s.abs(path);
}

}  // namespace

core::Status Store::Write(std::string_view path, std::string_view content) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string absPath, prepareWrite(*this, path, content));
  // The ledger gets the site path of the file actually written, so that an
  // undo finds it whatever spelling (escaped, absolute, "./…") the caller
  // used.
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, internal::siteRel(*this, absPath));
  TEVAKO_RETURN_IF_ERROR(internal::captureLocal(*this, rel, content, ""));
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(absPath)));
  // A missing or unreadable file counts as empty.
  std::string old = core::readFile(absPath).valueOr("");
  TEVAKO_RETURN_IF_ERROR(core::writeFileAtomic(absPath, content));
  if (content != old) markLocalUnpublished(rel);
  if (internal::htmlPage(rel)) (void)UpdatePageIndex(rel, content);
  // Without a history the file now equals the content, so nothing is
  // added: a write in a turn only extends a history somebody started.
  if (!core::text::trim(TurnID).empty()) (void)CommitVersion(path, content);
  return {};
}

core::Status Store::RestoreWrite(std::string_view path, std::string_view content) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string absPath, prepareWrite(*this, path, content));
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, internal::siteRel(*this, absPath));
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(absPath)));
  TEVAKO_RETURN_IF_ERROR(core::writeFileAtomic(absPath, content));
  if (internal::htmlPage(rel)) (void)UpdatePageIndex(rel, content);
  markLocalUnpublished(rel);
  return {};
}

}  // namespace tevako::localfs
