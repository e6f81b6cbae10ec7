// Materials and knowledge documents: the links between server objects and
// their local copies, writing downloaded copies, and removing the copies of
// objects the server no longer has.
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/names.h"
#include "localfs/internal/pages.h"
#include "localfs/internal/pool.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

struct Link {
  std::string resource;
  std::string updated;
};

core::Result<std::optional<Link>> readLink(const Store& s, std::string_view kind, std::string_view uuid) {
  TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(s));
  TEVAKO_ASSIGN_OR_RETURN(auto st, db->prepare("SELECT resource, updated FROM asset_links WHERE kind = ? AND uuid = ?"));
  TEVAKO_RETURN_IF_ERROR(st.bindAll(kind, uuid));
  TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::optional<Link>();
  return std::optional<Link>(Link{st.text(0), st.text(1)});
}

// The folder under 物料 of a material's server kind.
std::string_view materialFolder(std::string_view serverKind) {
  if (serverKind == "image") return "图片";
  if (serverKind == "video") return "视频";
  if (serverKind == "section") return "区块";
  if (serverKind == "file") return "文件";
  return "其它";
}

// Deletes the file at site path `rel` itself (a link there goes, not what
// it points to); a missing file or a path outside the site is left alone.
core::Status deleteFile(const Store& s, const std::string& rel) {
  auto own = internal::ownPath(s, rel);
  if (!own.ok()) return {};
  std::error_code ec;
  std::filesystem::remove(*own, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return core::osError("removing " + rel, ec);
  return {};
}

}  // namespace

core::Status Store::LinkAsset(std::string_view kind, std::string_view uuid, std::string_view resource,
                              std::optional<core::SysTime> serverTime) const {
  TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
  const std::string updated = serverTime ? core::formatRFC3339UTC(*serverTime, /*fraction=*/true) : "";
  return db->run(
      "INSERT INTO asset_links(kind, uuid, resource, updated) VALUES(?, ?, ?, ?) "
      "ON CONFLICT(kind, uuid) DO UPDATE SET resource = excluded.resource, updated = excluded.updated",
      kind, uuid, resource, updated);
}

core::Result<bool> Store::AssetFresh(std::string_view kind, std::string_view uuid,
                                     std::optional<core::SysTime> serverTime) const {
  if (uuid.empty()) return false;
  TEVAKO_ASSIGN_OR_RETURN(std::optional<Link> link, readLink(*this, kind, uuid));
  // A copy that is gone is downloaded again, whatever the times say.
  if (!link || !exists(link->resource)) return false;
  if (!serverTime) return true;
  if (!link->updated.empty()) {
    if (auto stored = core::parseRFC3339(link->updated); stored.ok()) {
      return *serverTime - *stored <= std::chrono::seconds(1);
    }
  }
  // No time to compare with: the copy is taken to be the server's present
  // one, and remembers that time from now on.
  TEVAKO_RETURN_IF_ERROR(LinkAsset(kind, uuid, link->resource, serverTime));
  return true;
}

core::Result<std::string> Store::AssetUUID(std::string_view kind, std::string_view resource) const {
  const std::string_view res = core::text::trim(resource);
  if (kind.empty() || res.empty()) return std::string();
  TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
  TEVAKO_ASSIGN_OR_RETURN(auto st, db->prepare("SELECT uuid FROM asset_links WHERE kind = ? AND resource = ?"));
  TEVAKO_RETURN_IF_ERROR(st.bindAll(kind, res));
  TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
  return row ? st.text(0) : std::string();
}

core::Result<std::vector<DocLink>> Store::DocLinksUnder(std::string_view folder) const {
  std::string_view f = core::text::trim(folder);
  while (!f.empty() && f.front() == '/') f.remove_prefix(1);
  while (!f.empty() && f.back() == '/') f.remove_suffix(1);
  std::vector<DocLink> out;
  if (f.empty()) return out;
  TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
  TEVAKO_ASSIGN_OR_RETURN(auto st, db->prepare("SELECT uuid, resource FROM asset_links WHERE kind = ?"));
  TEVAKO_RETURN_IF_ERROR(st.bindAll(kKindDocument));
  for (;;) {
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return out;
    std::string uuid = st.text(0);
    const std::string resource = st.text(1);
    if (uuid.empty() || !core::path::isOrUnder(resource, f)) continue;
    out.push_back({std::move(uuid), core::path::base(resource)});
  }
}

core::Status Store::UnlinkAsset(std::string_view kind, std::string_view uuid) const {
  const std::string_view k = core::text::trim(kind);
  const std::string_view u = core::text::trim(uuid);
  if (k.empty() || u.empty()) return {};
  TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
  return db->run("DELETE FROM asset_links WHERE kind = ? AND uuid = ?", k, u);
}

namespace internal {

core::Result<std::string> writeLinked(const Store& s, std::string_view kind, std::string_view folder,
                                      std::string_view uuid, std::string_view name,
                                      std::string_view content, std::optional<core::SysTime> serverTime) {
  TEVAKO_ASSIGN_OR_RETURN(std::optional<Link> link, readLink(s, kind, uuid));
  const std::string dir(folder);
  std::string target;
  if (link && link->resource.starts_with(dir + "/")) {
    // Replaced in place, even when the server now names it otherwise.
    target = link->resource;
  } else {
    // The server's names, uuid included, become file names only when safe.
    std::string fileName = safeName(name);
    if (fileName.empty()) fileName = safeName(uuid);
    if (fileName.empty()) return core::Error(kErrInvalid);
    target = dir + "/" + fileName;
    auto targetAbs = s.abs(target);
    if (targetAbs.ok() && core::present(*targetAbs) && !(link && link->resource == target)) {
      // Another object's file: this one goes beside it under its uuid, or a
      // numbered form of that when it is taken too.
      const std::string byUUID = safeName(std::string(uuid) + "-" + fileName);
      const std::string second = dir + "/" + byUUID;
      TEVAKO_ASSIGN_OR_RETURN(std::string secondAbs, s.abs(second));
      if (core::present(secondAbs) && !(link && link->resource == second)) {
        TEVAKO_ASSIGN_OR_RETURN(target, s.uniqueRel(dir, byUUID));
      } else {
        target = second;
      }
    }
  }
  const bool moving = link && link->resource != target;
  // The old copy is deleted once the new one is written: a lock on it is
  // refused before anything is written, as a lock on the target is.
  if (moving && s.abs(link->resource).ok()) TEVAKO_RETURN_IF_ERROR(s.GuardWrite(link->resource));
  TEVAKO_RETURN_IF_ERROR(s.Write(target, content));
  if (moving) {
    TEVAKO_RETURN_IF_ERROR(s.follow(link->resource, target));
    TEVAKO_RETURN_IF_ERROR(deleteFile(s, link->resource));
  }
  TEVAKO_RETURN_IF_ERROR(s.LinkAsset(kind, uuid, target, serverTime));
  return target;
}

}  // namespace internal

core::Result<std::string> Store::WriteMaterial(std::string_view uuid, std::string_view serverKind,
                                               std::string_view name, std::string_view content,
                                               std::optional<core::SysTime> serverTime) const {
  const std::string folder = std::string(kKindMaterial) + "/" + std::string(materialFolder(serverKind));
  return internal::writeLinked(*this, kKindMaterial, folder, uuid, name, content, serverTime);
}

core::Result<std::string> Store::WriteNamed(std::string_view uuid, std::string_view name,
                                            std::string_view content,
                                            std::optional<core::SysTime> serverTime) const {
  return internal::writeLinked(*this, kKindDocument, kKindDocument, uuid, name, content, serverTime);
}

core::Status Store::AlignNamed(std::string_view kind, const std::vector<std::string>& kept,
                               bool& changed) const {
  changed = false;
  const std::set<std::string, std::less<>> keep(kept.begin(), kept.end());
  std::vector<std::pair<std::string, std::string>> gone;  // uuid, resource
  {
    TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
    TEVAKO_ASSIGN_OR_RETURN(auto st, db->prepare("SELECT uuid, resource FROM asset_links WHERE kind = ?"));
    TEVAKO_RETURN_IF_ERROR(st.bindAll(kind));
    for (;;) {
      TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) break;
      std::string uuid = st.text(0);
      if (!keep.contains(uuid)) gone.emplace_back(std::move(uuid), st.text(1));
    }
  }
  for (const auto& [uuid, resource] : gone) {
    // Remove takes a missing file as done; a locked copy keeps its link so
    // that the next alignment tries again.
    if (core::Status removed = Remove(resource); !removed.ok()) {
      if (asLocked(removed.error())) continue;
      return removed;
    }
    TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
    TEVAKO_RETURN_IF_ERROR(db->run("DELETE FROM asset_links WHERE kind = ? AND uuid = ?", kind, uuid));
    changed = true;
  }
  return {};
}

}  // namespace tevako::localfs
