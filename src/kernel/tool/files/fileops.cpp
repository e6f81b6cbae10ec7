// renamefile and deletefile.
#include "kernel/tool/files/fileops.h"

#include <fmt/format.h>

#include "core/path.h"
#include "kernel/tool/consent.h"
#include "kernel/tool/files/write_guard.h"
#include "kernel/tool/proof.h"
#include "kernel/tool/stale.h"

namespace tevako::kernel::tool::files {

namespace {
constexpr std::string_view kRenameGate = "禁止改名或移入网页目录";
}  // namespace

core::Result<std::string> renameFile(Env* e, std::string_view path, std::string_view wrote, std::string_view name,
                                     const localfs::Store& store) {
  // The gate looks at the name as the model joined it; the store keeps the
  // entry in its folder whatever the name says, so the old path's folder
  // decides as well.
  const std::string joined = core::path::clean(core::path::join(core::path::dir(path), name));
  TEVAKO_RETURN_IF_ERROR(denySitePublish(e, path, kRenameGate, &store));
  TEVAKO_RETURN_IF_ERROR(denySitePublish(e, joined, kRenameGate, &store));
  TEVAKO_ASSIGN_OR_RETURN(bool exists, store.Exists(path));
  if (!exists) return core::Error(fmt::format("没有这个文件，无法改名：{}", path));
  // The store makes the name safe ("../b.html" is "b.html" in the same
  // folder); the reply and the records name the file it really made.
  TEVAKO_ASSIGN_OR_RETURN(std::string renamed, store.Rename(path, name));
  dropDocs(e, {renamed});
  markStale(e, wrote, path);
  noteLocalChange(e, {renamed});
  return fmt::format("已将 {} 改名为 {}", path, renamed);
}

core::Result<std::string> deleteFile(Env* e, std::string_view path, std::string_view wrote,
                                     const localfs::Store& store) {
  TEVAKO_ASSIGN_OR_RETURN(bool exists, store.Exists(path));
  if (!exists) return core::Error(fmt::format("没有这个文件或目录，无法删除：{}", path));
  TEVAKO_RETURN_IF_ERROR(allowDelete(e, "删除 " + std::string(path)));
  // The server copies of the documents are found by the local path, which
  // is gone once the removal ran.
  dropDocs(e, {std::string(path)});
  TEVAKO_RETURN_IF_ERROR(store.Remove(path));
  // A look-up that fails now is taken as gone: the removal reported success.
  if (auto still = store.Exists(path); still.ok() && *still) {
    return core::Error(fmt::format("删除未成功，路径还在：{}", path));
  }
  markStale(e, wrote, path);
  noteLocalChange(e, {std::string(path)});
  return fmt::format("已删除 {}", path);
}

}  // namespace tevako::kernel::tool::files
