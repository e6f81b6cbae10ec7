/*
 * Shows the session's work folder to an agent: one call lists the items and files, the other reads
 * one file by kind. Both start from bound, which settles the work id and the live list, and both
 * resolve folder paths through core::confine against the site folder before touching the disk.
 * Paths in the replies are relative to the site, so what ListWork prints matches what ReadWork
 * names.
 */
#include "kernel/tool/work/inspect.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/confine.h"
#include "core/files.h"
#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/tool/artifact.h"
#include "kernel/tool/work.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::tool::work {

namespace engine = kernel::work;
namespace fs = std::filesystem;

namespace {

// The kinds of the work folder itself, and those of an item's folder.
constexpr std::string_view kFolderKinds[] = {"清单", "进度", "断点"};
constexpr std::string_view kItemKinds[] = {"状态", "总结", "对话"};
// Also an entry of kItemKinds, so it needs an item; ReadWork tests for it to take a different
// reading route.
constexpr std::string_view kDialogKind = "对话";

template <size_t N>
bool among(const std::string_view (&kinds)[N], std::string_view kind) {
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

// The work id the session is bound to, and its live list.
struct Bound {
  std::string id;
  engine::WorkList list;
};

// Needs a non-null Env with a State; both callers check this first. The session's own id wins, and
// the list's id is used only when that one is blank.
Bound bound(const Env* e) {
  Bound b{text::trimmed(e->State->WorkID), liveWork(e)};
  if (b.id.empty()) b.id = text::trimmed(b.list.WorkID);
  return b;
}

// Appends the entries below the real folder `dir` (shown as `shown`) in
// lexical order, depth first. Links are listed, never followed.
void walk(const fs::path& dir, const std::string& shown, std::vector<std::string>& out) {
  std::error_code ec;
  std::vector<std::string> names;
  // A read error ends the loop, and the names gathered so far are still listed. Names are
  // collected before sorting because directory iteration has no defined order.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // `out` is shared by the whole recursion, so the cap holds for the complete listing, not for
    // each folder.
    if (out.size() >= kWorkFilesShown) return;
    const fs::path p = dir / name;
    // symlink_status looks at the link itself, so a link to a folder is not seen as a directory
    // and is listed like a file.
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) continue;
    const std::string rel = shown + "/" + name;
    if (fs::is_directory(st)) {
      // A spill folder appears as one entry with a trailing slash, which keeps its contents from
      // using up the cap. Other folders show only through the files in them.
      if (name == "spill") {
        out.push_back(rel + "/");
      } else {
        walk(p, rel, out);
      }
    } else {
      out.push_back(rel);
    }
  }
}

}  // namespace

std::vector<std::string> listWorkFiles(std::string_view siteFolder, std::string_view workID) {
  std::vector<std::string> out;
  const std::string root = engine::WorkRoot(workID);
  auto real = core::confine(siteFolder, root);
  if (!real.ok()) return out;
  std::error_code ec;
  // A missing folder gives an empty list, not an error; ListWork then prints its line for no
  // files.
  if (!fs::is_directory(fs::status(*real, ec)) || ec) return out;
  walk(*real, root, out);
  return out;
}

// Only the fixed kinds above can become a file name. The item is ignored for the folder kinds; for
// the others, kind 总结 with item t1 gives the root, then the folder itemFolder makes of t1, then
// 总结.md.
core::Result<std::string> workFileRel(std::string_view workID, std::string_view kind, std::string_view item) {
  const std::string root = engine::WorkRoot(workID);
  if (among(kFolderKinds, kind)) return fmt::format("{}/{}.md", root, kind);
  if (among(kItemKinds, kind)) {
    if (text::blank(item)) return core::Error(fmt::format("{} 需要 item（如 t1）", kind));
    return fmt::format("{}/{}/{}.md", root, engine::itemFolder(item), kind);
  }
  return core::Error("kind 只能是 清单、进度、断点、状态、总结、对话");
}

core::Result<std::string> ListWork(const Env* e) {
  if (!e || !e->State) return core::Error("没有会话，不能查看工作单");
  const Bound b = bound(e);
  if (b.id.empty() && !b.list.HasPending() && b.list.Items.empty()) {
    return std::string("当前会话没有绑定工作单。没有上一轮待办可读。新任务由修改计划 setworklist。");
  }
  std::string out = "当前会话单号：";
  const std::string root = engine::WorkRoot(b.id);
  // A list can exist without an id, in the session only; its items are still shown, but no paths
  // or files.
  if (!b.id.empty()) {
    out += fmt::format("{}\n清单：{}/清单.md\n进度：{}/进度.md\n断点：{}/断点.md", b.id, root, root, root);
  } else {
    out += "（未编号，仅会话镜像）";
  }
  out += "\n项：";
  for (const engine::WorkItem& it : b.list.Items) {
    std::string status = text::trimmed(it.Status);
    if (status.empty()) status = engine::kStatusPending;
    out += fmt::format("\n- {} {} {} {}", it.ID, status, it.Who, it.What);
  }
  if (b.list.Items.empty()) out += "\n（清单文件为空或还没有条目）";
  if (!b.id.empty()) {
    out += "\n文件：";
    const std::vector<std::string> files = listWorkFiles(e->Dir, b.id);
    for (const std::string& f : files) out += "\n- " + f;
    if (files.empty()) out += "\n（目录里还没有其它文件）";
  }
  return out + "\n读正文用 readwork（kind=清单|进度|断点|状态|总结|对话）。不要读 待办任务/清单.md，也不要猜 工件/t1/。";
}

core::Result<std::string> ReadWork(Env* e, std::string_view kind, std::string_view item) {
  if (!e || !e->State) return core::Error("没有会话，不能读取工作单");
  const std::string k = text::trimmed(kind);
  const std::string it = text::trimmed(item);
  const Bound b = bound(e);
  if (b.id.empty()) {
    return core::Error("当前会话没有绑定工作单。先 listwork 确认，没有单就由修改计划 setworklist");
  }
  TEVAKO_ASSIGN_OR_RETURN(const std::string rel, workFileRel(b.id, k, it));
  // Dialogue files go through ReadArtifact, so the length cut and the missing-file message below
  // do not apply to them.
  if (k == kDialogKind) return ReadArtifact(e, rel);

  // A path that confine refuses and a file that can't be read get the same answer, which sends the
  // agent back to listwork.
  const auto missing = [&] { return core::Error(fmt::format("没有这份文件（{}）。先 listwork 看实际路径", rel)); };
  auto real = core::confine(e->Dir, rel);
  if (!real.ok()) return missing();
  auto content = core::readFile(*real);
  if (!content.ok()) return missing();
  const std::string& body = *content;
  // Length is measured in characters, so a Chinese text is not cut early for its larger byte size.
  // A text of exactly kWorkFileChars is returned whole.
  if (core::text::count(body) <= kWorkFileChars) {
    if (text::blank(body)) return fmt::format("已读取 {}，文件是空的。", rel);
    return fmt::format("已读取 {}\n{}", rel, body);
  }
  return fmt::format("{}…\n（已截断，全文仍在 {}）", core::text::prefix(body, kWorkFileChars), rel);
}

}  // namespace tevako::kernel::tool::work
