// Reading one file, asking whether a path exists, and listing the files
// under a folder.
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "core/path.h"
#include "localfs/internal/at.h"
#include "localfs/internal/listing.h"
#include "localfs/internal/names.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

core::Result<File> Store::Read(std::string_view path) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(path));
  auto bytes = core::readFile(p.abs());
  if (!bytes.ok()) {
    // The shell and the tools show this text as it is; the cause stays
    // testable as not found.
    if (bytes.error().is(core::kFileNotFound)) {
      return bytes.error().wrap("文件已经删除或不在原路径，站点里没有这份文件: ");
    }
    return bytes.error();
  }
  File f;
  f.Resource = std::string(path);
  f.Content = std::move(*bytes);
  f.Preview = ImageDataURL(path, f.Content);
  if (auto m = internal::readMetaAt(*this, p); m.ok()) {
    f.UUID = m->uuid;
    f.Title = m->title;
    f.Path = m->path;
    if (m->meta) f.Meta = *m->meta;
    f.InNav = m->inNav;
  }
  TEVAKO_ASSIGN_OR_RETURN(f.ReadOnly, internal::readOnlyAt(*this, p));
  return f;
}

core::Result<bool> Store::Exists(std::string_view path) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(path));
  std::error_code ec;
  auto st = fs::status(p.abs(), ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) return core::statError(path, ec);
  return true;
}

namespace {

// Every file beneath the folder `absDir` (site path `rel`) in name order,
// hidden folders included, hidden file names left out. Links are listed as
// files and not followed.
core::Status listBeneath(const std::string& absDir, const std::string& rel,
                         std::vector<std::string>& files) {
  TEVAKO_ASSIGN_OR_RETURN(auto entries, internal::listDir(absDir));
  for (const internal::DirEntry& e : entries) {
    if (e.dir) {
      TEVAKO_RETURN_IF_ERROR(listBeneath(absDir + "/" + e.name, rel + "/" + e.name, files));
    } else if (!internal::hidden(e.name)) {
      files.push_back(rel + "/" + e.name);
    }
  }
  return {};
}

}  // namespace

core::Status Store::ListFiles(std::string_view path, std::vector<std::string>& files) const {
  files.clear();
  const std::string cleaned = core::path::clean(core::text::trim(path));
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(cleaned));
  std::error_code ec;
  auto st = fs::status(p.abs(), ec);
  if (ec) {
    return core::statError(cleaned, ec);
  }
  if (st.type() != fs::file_type::directory) {
    files.push_back(cleaned);
    return {};
  }
  // Listed below the site folder's own spelling of the folder, whatever
  // spelling the caller used for it.
  return listBeneath(p.abs(), p.rel(), files);
}

}  // namespace tevako::localfs
