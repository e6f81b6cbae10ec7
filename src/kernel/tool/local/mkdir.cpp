/*
 * Creates a directory for a tool call given as a parent and a name: rewriteMkdirArgs pads and
 * normalises the two arguments in place, and makeDir creates the directory and reports the path
 * that mkdirRel joins.
 */
#include "core/path.h"
#include "core/text.h"
#include "kernel/tool/local/local.h"
#include "kernel/tool/proof.h"

namespace tevako::kernel::tool::local {

std::string mkdirRel(std::string_view parent, std::string_view name) {
  std::string_view p = core::text::trim(parent);
  std::string_view n = core::text::trim(name);
  if (p.empty() || p == ".") return std::string(n);
  return std::string(p) + "/" + std::string(n);
}

void rewriteMkdirArgs(std::vector<std::string>& args) {
  args.resize(std::max<size_t>(args.size(), 2));
  const std::string parent(core::text::trim(args[0]));
  const std::string name(core::text::trim(args[1]));
  if (name.find("--") == std::string::npos) {
    args[0] = normalizeDashPath(args[0]);
    return;
  }
  // Parent and name are normalised as one path and then split again, so a normalised a/b/c gives
  // folder a/b and name c.
  const std::string joined = parent.empty() || parent == "." ? name : parent + "/" + name;
  const std::string n = normalizeDashPath(joined);
  std::string folder = core::path::clean(core::path::dir(n));
  if (folder == ".") folder.clear();
  args[0] = folder;
  args[1] = core::path::base(n);
}

core::Result<std::string> makeDir(Env* e, const std::vector<std::string>& args, const localfs::Store& store) {
  const std::string rel = mkdirRel(args[0], args[1]);
  // Asked before Mkdir, because afterwards the path would exist either way.
  TEVAKO_ASSIGN_OR_RETURN(bool existed, store.Exists(rel));
  TEVAKO_RETURN_IF_ERROR(store.Mkdir(args[0], args[1]));
  if (existed) return "目录已存在，未新建：" + rel;
  noteWorkPaths(e, {rel});
  return "已新建目录 " + rel;
}

}  // namespace tevako::kernel::tool::local
