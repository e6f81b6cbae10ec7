// Local pages: finding the page of a server uuid, writing server pages and
// drafts into the working copy, and lifting pages out of the legacy folder.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/names.h"
#include "localfs/internal/pages.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

constexpr std::string_view kLegacyFolder = "网页/官网展示/";

// True when something is at the site path `rel` (a dangling link included).
core::Result<bool> taken(const Store& s, const std::string& rel) {
  TEVAKO_ASSIGN_OR_RETURN(std::string absPath, s.abs(rel));
  return core::present(absPath);
}

// `preferred` in `folder` when free, else `fallback`, else the first free
// numbered form of `fallback` ("name-新 (1).html"): a fallback never
// replaces a file that is already there.
core::Result<std::string> freeName(const Store& s, const std::string& folder, const std::string& preferred,
                                   const std::string& fallback) {
  const std::string first = folder + "/" + preferred;
  TEVAKO_ASSIGN_OR_RETURN(bool firstTaken, taken(s, first));
  if (!firstTaken) return first;
  return s.uniqueRel(folder, fallback);
}

core::Status renameFile(const std::string& from, const std::string& to, std::string_view what) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return core::osError("moving " + std::string(what), errno);
  }
  return {};
}

}  // namespace

namespace internal {

std::optional<std::string> pageOfMeta(const std::string& metaName) {
  constexpr std::string_view kSuffix = ".page.json";
  if (!hidden(metaName) || !std::string_view(metaName).ends_with(kSuffix)) return std::nullopt;
  return metaName.substr(1, metaName.size() - 1 - kSuffix.size());
}

core::Result<std::string> readEntry(const Store& s, const std::string& rel, const std::string& absPath,
                                    const DirEntry& entry) {
  if (!entry.link) return core::readFile(absPath);
  TEVAKO_ASSIGN_OR_RETURN(std::string resolved, s.abs(rel));
  return core::readFile(resolved);
}

core::Result<std::string> scanPage(const Store& s, std::string_view uuid) {
  auto top = s.abs("网页");
  if (!top.ok()) return std::string();
  std::string found;
  core::Status walked = walkFiles(*top, "网页", /*skipUnreadable=*/false,
                                  [&](const std::string& rel, const std::string& absPath,
                                      const DirEntry& e) -> core::Result<bool> {
                                    std::optional<std::string> page = pageOfMeta(e.name);
                                    if (!page || page->empty()) return false;
                                    auto text = readEntry(s, rel, absPath, e);
                                    pageMeta m;
                                    if (!text.ok() || !decodeMeta(*text, m).ok() || m.uuid != uuid) return false;
                                    found = core::path::join(core::path::dir(rel), *page);
                                    return true;
                                  });
  if (!walked.ok() && !walked.error().is(core::kFileNotFound)) return walked.error();
  return found;
}

core::Result<std::string> findPage(const Store& s, std::string_view uuid) {
  TEVAKO_ASSIGN_OR_RETURN(std::optional<std::string> bound, s.lookupPage(uuid));
  if (bound) {
    // The meta file is the authority; a row it does not confirm is reported,
    // not repaired.
    auto m = s.readMeta(*bound);
    if (!m.ok() || m->uuid != uuid) return errMismatch(*bound);
    return *bound;
  }
  TEVAKO_ASSIGN_OR_RETURN(std::string found, scanPage(s, uuid));
  if (found.empty()) return found;
  TEVAKO_ASSIGN_OR_RETURN(pageMeta m, s.readMeta(found));
  TEVAKO_RETURN_IF_ERROR(s.bindPage(uuid, found, m.title, m.path));
  return found;
}

core::Result<Lifted> intoSiteDir(const Store& s, std::string_view rel) {
  if (!rel.starts_with(kLegacyFolder)) return Lifted{std::string(rel), false};
  const std::string target = "网页/" + core::path::base(rel);
  TEVAKO_ASSIGN_OR_RETURN(std::string targetAbs, s.abs(target));
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(targetAbs)));
  if (core::present(targetAbs)) return Lifted{std::string(rel), false};
  TEVAKO_RETURN_IF_ERROR(s.GuardTree(rel));
  // The page lands in 网页: a lock there holds for it as for any write.
  TEVAKO_RETURN_IF_ERROR(s.GuardWrite(target));
  // The page and its meta move as themselves: a link in the legacy folder
  // is lifted as the link, never by taking the file it leads to away from
  // its own place and its own meta.
  TEVAKO_ASSIGN_OR_RETURN(std::string fromAbs, ownPath(s, rel));
  TEVAKO_RETURN_IF_ERROR(renameFile(fromAbs, targetAbs, rel));
  TEVAKO_ASSIGN_OR_RETURN(std::string fromMeta, ownPath(s, metaRel(rel)));
  if (core::present(fromMeta)) {
    TEVAKO_ASSIGN_OR_RETURN(std::string toMeta, ownPath(s, metaRel(target)));
    TEVAKO_RETURN_IF_ERROR(renameFile(fromMeta, toMeta, "the page meta of " + std::string(rel)));
  }
  TEVAKO_RETURN_IF_ERROR(s.follow(rel, target));
  return Lifted{target, true};
}

}  // namespace internal

core::Result<std::string> Store::WritePage(std::string_view uuid, std::string_view title,
                                           std::string_view path, std::string_view content,
                                           const std::optional<std::vector<std::string>>& meta) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string found, internal::findPage(*this, uuid));
  std::string target;
  if (!found.empty()) {
    TEVAKO_ASSIGN_OR_RETURN(internal::Lifted lifted, internal::intoSiteDir(*this, found));
    target = std::move(lifted.rel);
  } else {
    // The uuid comes from the server: as a file name it is made safe too.
    const std::string safeUUID = safeName(uuid);
    std::string name = safeName(title);
    if (name.empty()) name = safeUUID;
    if (name.empty()) return core::Error(kErrInvalid);
    TEVAKO_ASSIGN_OR_RETURN(target, freeName(*this, "网页", name + ".html",
                                             name + "-" + core::text::prefix(safeUUID, 6) + ".html"));
  }
  pageMeta m;
  if (auto old = readMeta(target); old.ok()) m.inNav = old->inNav;
  TEVAKO_RETURN_IF_ERROR(Write(target, content));
  m.uuid = std::string(uuid);
  m.title = std::string(title);
  m.path = std::string(path);
  m.meta = meta;
  TEVAKO_RETURN_IF_ERROR(writeMeta(target, m));
  return target;
}

core::Result<std::string> Store::TouchPage(std::string_view uuid, std::string_view title,
                                           std::string_view path) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string found, internal::findPage(*this, uuid));
  if (!found.empty()) return found;
  return WritePage(uuid, title, path, "", std::nullopt);
}

core::Result<bool> Store::PageFresh(std::string_view uuid, std::optional<core::SysTime> updated) const {
  if (uuid.empty() || !updated) return false;
  TEVAKO_ASSIGN_OR_RETURN(std::string found, internal::findPage(*this, uuid));
  if (found.empty()) return false;
  auto m = readMeta(found);
  return m.ok() && m->updated == updated;
}

core::Result<bool> Store::MoveIntoSite(std::string_view uuid) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string found, internal::findPage(*this, uuid));
  if (found.empty()) return false;
  TEVAKO_ASSIGN_OR_RETURN(internal::Lifted lifted, internal::intoSiteDir(*this, found));
  return lifted.moved;
}

core::Result<std::string> Store::WriteDraft(std::string_view title, std::string_view content) const {
  std::string_view t = title;
  if (t.ends_with(".html")) t.remove_suffix(5);
  std::string name = safeName(t);
  if (name.empty()) name = "未命名";
  TEVAKO_ASSIGN_OR_RETURN(std::string target, freeName(*this, "草稿", name + ".html", name + "-新.html"));
  TEVAKO_RETURN_IF_ERROR(Write(target, content));
  return target;
}

}  // namespace tevako::localfs
