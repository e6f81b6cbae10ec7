// The system folders of a site and the moves of entries out of folders that
// older layouts used.
#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "localfs/errors.h"
#include "core/path.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/open.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace internal {

core::Status ensure(const Store& s) {
  for (const char* top : {"网页", "物料", "文档", "草稿", "待办任务"}) {
    TEVAKO_RETURN_IF_ERROR(core::makeDirs(fs::path(s.Root) / top));
  }
  TEVAKO_RETURN_IF_ERROR(liftDir(s, "网页/草稿", "草稿"));
  TEVAKO_RETURN_IF_ERROR(liftPaste(s));
  return liftDir(s, "网页/官网展示", "网页");
}

core::Status liftPaste(const Store& s) {
  std::error_code ec;
  auto st = fs::status(fs::path(s.Root) / "文档/粘贴", ec);
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) return core::statError("文档/粘贴", ec);
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(fs::path(s.Root) / "草稿/粘贴"));
  return liftDir(s, "文档/粘贴", "草稿/粘贴");
}

core::Status liftDir(const Store& s, std::string_view from, std::string_view to) {
  const std::string fromRel(from), toRel(to);
  // A file that bears a legacy folder's name (a page called 草稿 in 网页) holds
  // nothing to move; reporting its listing error would keep the site from
  // opening at all, with no way left to rename the file.
  std::error_code statEc;
  const fs::file_status fromStatus = fs::status(fs::path(s.Root) / fromRel, statEc);
  if (fs::exists(fromStatus) && !fs::is_directory(fromStatus)) return {};
  auto entries = listDir((fs::path(s.Root) / fromRel).string());
  if (!entries.ok()) {
    if (entries.error().is(core::kFileNotFound)) return {};
    return entries.error();
  }
  for (const DirEntry& e : *entries) {
    const std::string srcRel = fromRel + "/" + e.name;
    const std::string dstRel = toRel + "/" + e.name;
    TEVAKO_ASSIGN_OR_RETURN(std::string dstAbs, s.abs(dstRel));
    TEVAKO_ASSIGN_OR_RETURN(std::string srcAbs, s.abs(srcRel));
    (void)srcAbs;  // resolving confirms the entry stays inside the site
    if (core::present(dstAbs)) continue;
    if (core::Status g = s.GuardTree(srcRel); !g.ok()) {
      if (asLocked(g.error())) continue;
      return g;
    }
    // Rename the entry itself, not what a link in it points to: its folder
    // resolved, its own name as listed.
    TEVAKO_ASSIGN_OR_RETURN(std::string fromAbs, s.abs(fromRel));
    TEVAKO_ASSIGN_OR_RETURN(std::string toAbs, s.abs(toRel));
    const std::string oldPath = core::path::join(fromAbs, e.name);
    const std::string newPath = core::path::join(toAbs, e.name);
    if (std::rename(oldPath.c_str(), newPath.c_str()) != 0) {
      return core::osError("moving " + srcRel + " to " + dstRel, errno);
    }
    TEVAKO_RETURN_IF_ERROR(s.follow(srcRel, dstRel));
  }
  TEVAKO_ASSIGN_OR_RETURN(auto left, listDir((fs::path(s.Root) / fromRel).string()));
  if (left.empty()) {
    std::error_code ec;
    fs::remove(fs::path(s.Root) / fromRel, ec);
    if (ec) return core::osError("removing " + fromRel, ec);
  }
  return {};
}

}  // namespace internal

}  // namespace tevako::localfs
