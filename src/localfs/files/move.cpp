// Moving a file or folder into another folder, and renaming one in place.
//
// Paths are taken to the site's own spelling (Store::abs, then the part
// below the site folder) before anything is compared or changed: the rows
// that follow a move, the ledger's steps and the checks against the system
// folders must all see one spelling, whatever form the caller typed.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "core/path.h"
#include "localfs/internal/at.h"
#include "localfs/internal/file_ops.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/names.h"
#include "localfs/internal/row_db.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace {

core::Status renamePath(const std::string& from, const std::string& to, std::string_view what) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return core::osError("renaming " + std::string(what), errno);
  }
  return {};
}

// The page binding of `rel` once more from its own meta file. `follow` has
// just given `rel` the binding of the file moved onto it; when `rel` keeps
// its own meta, that binding names a page the file no longer claims to be,
// and every later lookup of either page would fail as a mismatch.
core::Status rebindOwnMeta(const Store& s, const std::string& rel) {
  if (auto m = s.readMeta(rel); m.ok() && !core::text::trim(m->uuid).empty()) {
    if (s.bindPage(m->uuid, rel, m->title, m->path).ok()) return {};
  }
  // No identity of its own to bind (or it is claimed elsewhere): at least
  // the carried binding goes.
  return internal::onSiteDB(s, "unbinding " + rel, [&](core::sqlite::Db& db) {
    return db.run("DELETE FROM page_links WHERE resource = ?", rel);
  });
}

// Carries the page meta file of `from` to `to` when there is one: renamed
// into place when `to` has none, else dropped (the destination keeps its
// own, and its binding with it). The file moves as it is, so a meta file
// the program cannot decode is not lost either; the rows it stands for have
// already moved.
core::Status carryMeta(const Store& s, const std::string& from, const std::string& to) {
  TEVAKO_ASSIGN_OR_RETURN(std::string fromMeta, internal::ownPath(s, metaRel(from)));
  TEVAKO_ASSIGN_OR_RETURN(std::string toMeta, internal::ownPath(s, metaRel(to)));
  if (!core::present(toMeta)) {
    if (!core::present(fromMeta)) return {};
    TEVAKO_RETURN_IF_ERROR(
        internal::captureLocal(s, metaRel(from), "", "rename:" + metaRel(to)));
    return renamePath(fromMeta, toMeta, "the page meta of " + from);
  }
  TEVAKO_RETURN_IF_ERROR(rebindOwnMeta(s, to));
  if (!core::present(fromMeta)) return {};
  TEVAKO_RETURN_IF_ERROR(internal::captureLocal(s, metaRel(from), "", "delete"));
  std::error_code ec;
  fs::remove(fromMeta, ec);
  if (ec) return core::osError("removing the page meta of " + from, ec);
  return {};
}

}  // namespace

core::Result<std::string> Store::MoveInto(std::string_view path, std::string_view target) const {
  const std::string src0 = core::path::clean(core::text::trim(path));
  const std::string tgt0 = core::path::clean(core::text::trim(target));
  if (src0 == "." || src0 == "/") return core::Error(kErrInvalid);
  TEVAKO_ASSIGN_OR_RETURN(SitePath from, site(src0));
  // The site root is no target: "." is refused here as outside the site.
  TEVAKO_ASSIGN_OR_RETURN(SitePath into, site(tgt0));
  TEVAKO_ASSIGN_OR_RETURN(LockSet locks, lockPaths());
  TEVAKO_RETURN_IF_ERROR(internal::guardIn(locks, from, /*tree=*/true));
  TEVAKO_RETURN_IF_ERROR(internal::guardIn(locks, into, /*tree=*/false));
  std::error_code ec;
  auto st = fs::status(from.abs(), ec);
  if (ec) {
    return core::statError(src0, ec);
  }
  const std::string& src = from.rel();
  const std::string& tgt = into.rel();
  if (st.type() == fs::file_type::directory) return internal::moveDir(*this, src, tgt);

  const std::string dst = tgt + "/" + core::path::base(src);
  if (dst == src) return src;
  TEVAKO_ASSIGN_OR_RETURN(std::string content, core::readFile(from.abs()));
  TEVAKO_ASSIGN_OR_RETURN(SitePath to, site(dst));
  TEVAKO_RETURN_IF_ERROR(internal::writeAt(*this, to, content));
  TEVAKO_RETURN_IF_ERROR(follow(src, to.rel()));
  TEVAKO_RETURN_IF_ERROR(carryMeta(*this, src, to.rel()));
  TEVAKO_RETURN_IF_ERROR(internal::removeAt(*this, from));
  return to.rel();
}

namespace internal {

core::Result<std::string> moveDir(const Store& s, const std::string& folder,
                                  const std::string& target) {
  if (systemFolder(folder)) return core::Error("系统目录不能移动");
  if (target == folder || (target + "/").starts_with(folder + "/")) {
    return core::Error("不能把目录移到自己里面");
  }
  const std::string dst = target + "/" + core::path::base(folder);
  if (dst == folder) return dst;
  TEVAKO_ASSIGN_OR_RETURN(std::string dstAbs, s.abs(dst));
  std::error_code ec;
  auto st = fs::status(dstAbs, ec);
  if (st.type() != fs::file_type::not_found) {
    if (ec) return core::statError(dst, ec);
    return core::Error("目标里已有同名目录");
  }
  TEVAKO_ASSIGN_OR_RETURN(std::string srcAbs, s.abs(folder));
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(dstAbs)));
  TEVAKO_RETURN_IF_ERROR(renamePath(srcAbs, dstAbs, folder));
  TEVAKO_ASSIGN_OR_RETURN(std::string srcMeta, ownPath(s, metaRel(folder)));
  if (core::present(srcMeta)) {
    TEVAKO_ASSIGN_OR_RETURN(std::string dstMeta, ownPath(s, metaRel(dst)));
    TEVAKO_RETURN_IF_ERROR(renamePath(srcMeta, dstMeta, "the meta of " + folder));
  }
  TEVAKO_RETURN_IF_ERROR(s.follow(folder, dst));
  return dst;
}

}  // namespace internal

core::Result<std::string> Store::Rename(std::string_view path, std::string_view newName) const {
  const std::string name = safeName(newName);
  if (name.empty()) return core::Error(kErrInvalid);
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(path));
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(*this, p, /*tree=*/true));
  const std::string& oldAbs = p.abs();
  const std::string& rel = p.rel();
  // A rename of nothing would leave a step in the ledger for a change that
  // never happened.
  if (!core::present(oldAbs)) {
    return core::Error(core::kFileNotFound, "renaming " + rel + ": no such file or directory");
  }
  const std::string folder = core::path::dir(rel);
  // The new name is read as every path is ("%41" is "A"); the ledger, the
  // rows and the checks get the site path that reading gives, which must
  // stay in the folder: "a%2Fb" or "%2e%2e" would move the entry elsewhere.
  TEVAKO_ASSIGN_OR_RETURN(SitePath renamed, site(folder == "." ? name : folder + "/" + name));
  const std::string& newAbs = renamed.abs();
  const std::string& newRel = renamed.rel();
  if (core::path::dir(newRel) != folder) return core::Error(kErrInvalid);
  // Refused before the ledger hears of it, so a refusal leaves no step.
  if (newRel != rel && core::present(newAbs)) return core::Error(kErrExist);
  TEVAKO_RETURN_IF_ERROR(internal::captureLocal(*this, rel, "", "rename:" + newRel));
  TEVAKO_RETURN_IF_ERROR(renamePath(oldAbs, newAbs, rel));
  TEVAKO_ASSIGN_OR_RETURN(std::string oldMeta, internal::ownPath(*this, metaRel(rel)));
  if (core::present(oldMeta)) {
    TEVAKO_ASSIGN_OR_RETURN(std::string newMeta, internal::ownPath(*this, metaRel(newRel)));
    // The meta file goes with its page in the ledger too, so an undo puts
    // back what the page claims to be with the page.
    TEVAKO_RETURN_IF_ERROR(
        internal::captureLocal(*this, metaRel(rel), "", "rename:" + metaRel(newRel)));
    TEVAKO_RETURN_IF_ERROR(renamePath(oldMeta, newMeta, "the page meta of " + rel));
  }
  TEVAKO_RETURN_IF_ERROR(follow(rel, newRel));
  return newRel;
}

}  // namespace tevako::localfs
