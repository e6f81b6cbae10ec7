// Copying into the site: a file picked on the machine, or a file or folder
// of the site duplicated elsewhere in it.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/internal/copy_file.h"
#include "core/path.h"
#include "localfs/internal/at.h"
#include "localfs/internal/file_ops.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/names.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace {

// The site folder a copy goes into. An absolute target is read as Mkdir
// reads an absolute parent (the site folder's own spelling gives the site
// path, anywhere else is outside); taken as typed, its whole chain of
// folders would be made again inside the site.
core::Result<std::string> targetFolder(const Store& s, std::string_view target) {
  if (!core::text::trim(target).starts_with("/")) return internal::cleanDir(target);
  return internal::sitePath(s, target);
}

}  // namespace

core::Result<std::string> Store::uniqueRel(std::string_view folder, std::string_view name) const {
  const std::string e = core::path::ext(name);
  const std::string_view stem = name.substr(0, name.size() - e.size());
  const std::string prefix = folder.empty() ? "" : std::string(folder) + "/";
  for (int i = 0; i <= 999; ++i) {
    std::string candidate = prefix + (i == 0 ? std::string(name) : fmt::format("{} ({}){}", stem, i, e));
    TEVAKO_ASSIGN_OR_RETURN(std::string absPath, abs(candidate));
    if (!core::present(absPath)) return candidate;
  }
  return core::Error(kErrExist);
}

core::Result<std::string> Store::CopyInto(std::string_view target, std::string_view machinePath) const {
  const std::string from(machinePath);
  std::error_code ec;
  auto st = fs::status(from, ec);
  if (ec) return core::statError(from, ec);
  if (st.type() == fs::file_type::directory) return core::Error(kErrInvalid);
  // A FIFO would block the import and a device never end it.
  if (st.type() != fs::file_type::regular) return internal::notAFile(from);
  TEVAKO_ASSIGN_OR_RETURN(std::string folder, targetFolder(*this, target));
  const std::string name = safeName(core::path::base(from));
  if (name.empty()) return core::Error(kErrInvalid);
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, uniqueRel(folder, name));
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(rel));
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(*this, p, /*tree=*/false));
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(p.abs())));
  TEVAKO_RETURN_IF_ERROR(internal::copyExclusive(from, p.abs()));
  return p.rel();
}

core::Result<std::string> Store::CopyResource(std::string_view path, std::string_view target) const {
  const std::string src0 = core::path::clean(core::text::trim(path));
  TEVAKO_ASSIGN_OR_RETURN(std::string tgt, targetFolder(*this, target));
  if (src0 == ".") return core::Error(kErrInvalid);
  // Checked on the caller's spelling first and on the site's own below:
  // either way a system folder or a paste into itself is refused.
  auto refuse = [&](const std::string& src) -> core::Status {
    if (internal::systemFolder(src)) return core::Error("系统目录不能复制");
    if (tgt == src || (tgt + "/").starts_with(src + "/")) {
      return core::Error("不能把目录粘贴到自己里面");
    }
    return {};
  };
  TEVAKO_RETURN_IF_ERROR(refuse(src0));
  TEVAKO_ASSIGN_OR_RETURN(SitePath from, site(src0));
  std::error_code ec;
  auto st = fs::status(from.abs(), ec);
  if (ec) return core::statError(src0, ec);
  const std::string& src = from.rel();
  TEVAKO_RETURN_IF_ERROR(refuse(src));
  TEVAKO_ASSIGN_OR_RETURN(std::string rel, uniqueRel(tgt, core::path::base(src)));
  TEVAKO_ASSIGN_OR_RETURN(SitePath to, site(rel));
  // A target reached through a link into the source is a paste into itself
  // too: the copy would list the folder it is filling and never end.
  if (core::path::isOrUnder(to.rel(), src)) return core::Error("不能把目录粘贴到自己里面");
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(*this, to, /*tree=*/false));
  TEVAKO_RETURN_IF_ERROR(internal::copyTree(*this, src, to.rel(), st.type() == fs::file_type::directory));
  return to.rel();
}

namespace internal {

core::Status copyTree(const Store& s, const std::string& from, const std::string& to, bool dir) {
  TEVAKO_ASSIGN_OR_RETURN(std::string fromAbs, s.abs(from));
  TEVAKO_ASSIGN_OR_RETURN(std::string toAbs, s.abs(to));
  if (!dir) {
    TEVAKO_RETURN_IF_ERROR(core::makeDirs(core::path::dir(toAbs)));
    return copyExclusive(fromAbs, toAbs);
  }
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(toAbs));
  // Hidden entries stay behind, page meta included: a copied page is not
  // bound to the server page of its original.
  TEVAKO_ASSIGN_OR_RETURN(auto entries, listDir(fromAbs));
  for (const DirEntry& e : entries) {
    if (hidden(e.name)) continue;
    TEVAKO_RETURN_IF_ERROR(copyTree(s, from + "/" + e.name, to + "/" + e.name, e.dir));
  }
  return {};
}

}  // namespace internal

}  // namespace tevako::localfs
