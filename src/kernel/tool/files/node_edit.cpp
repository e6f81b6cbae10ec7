/*
 * Swaps or removes one numbered node of a stored page. Both entry points run their guards, load
 * the page source, and let the page model splice the change in memory. The spliced page must then
 * pass the completeness check before the shared commit step writes it and builds the reply. A
 * refusal at any earlier stage returns with the stored file untouched.
 */
#include "kernel/tool/files/node_edit.h"

#include <fmt/format.h>

#include "htmldom/splice.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/files/write_guard.h"
#include "kernel/tool/page/edit_preview.h"
#include "kernel/tool/page/html_file.h"
#include "kernel/tool/quote_guard.h"

namespace tevako::kernel::tool::files {

namespace {

// Writes the edited page and builds the reply; shared by both tools from
// the write on. `done` is "已替换" or "已删除".
core::Result<std::string> commitNodeEdit(Env* e, std::string_view path, std::string_view id,
                                         const htmldom::SourceEdit& edit, std::string_view done,
                                         const localfs::Store& store) {
  // A failed write returns here, so the success reply below is never built for a page that was not
  // stored.
  TEVAKO_RETURN_IF_ERROR(store.Write(path, edit.text));
  return landWrite(
      e, path, edit.text, true,
      [&](size_t chars) {
        return fmt::format("{} {} 节点 {}，整页 {} 字。之前的节点编号已作废，继续按编号改请先 pagetree / findnode{}",
                           done, path, id, chars, page::nodeEditNote(edit.text, edit.spliced, edit.start, edit.end));
      },
      store);
}

}  // namespace

core::Result<std::string> replaceNode(Env* e, std::string_view path, std::string_view id,
                                      std::string_view html, const localfs::Store& store) {
  TEVAKO_RETURN_IF_ERROR(denySitePublish(e, path, "禁止修改网页目录下的已发布文件", &store));
  TEVAKO_RETURN_IF_ERROR(guardWriteBudget(e));
  // These two checks look at the new fragment, which is why deleteNode, having none, goes without
  // them.
  TEVAKO_RETURN_IF_ERROR(rejectBlankWrite(catalog::kReplaceNode, html));
  TEVAKO_RETURN_IF_ERROR(rejectQuoteItemSlots(e, html));
  TEVAKO_RETURN_IF_ERROR(guardOnePage(e, path));
  TEVAKO_ASSIGN_OR_RETURN(std::string source, page::loadHTMLFile(path, store));
  TEVAKO_ASSIGN_OR_RETURN(htmldom::SourceEdit edit, htmldom::ReplaceInSource(source, id, html));
  // The check covers the whole spliced page, not just the fragment, and runs before any write.
  // That order is what makes "原文件未改" in the message true.
  if (core::Status st = rejectIncompleteHTML(path, edit.text); !st.ok()) {
    return core::Error(fmt::format("{}。原文件未改。<header> 不是 <head>。{}", st.error().message(), kNodeEditSteps));
  }
  return commitNodeEdit(e, path, id, edit, "已替换", store);
}

core::Result<std::string> deleteNode(Env* e, std::string_view path, std::string_view id,
                                     const localfs::Store& store) {
  TEVAKO_RETURN_IF_ERROR(denySitePublish(e, path, "禁止修改网页目录下的已发布文件", &store));
  TEVAKO_RETURN_IF_ERROR(guardWriteBudget(e));
  TEVAKO_RETURN_IF_ERROR(guardOnePage(e, path));
  TEVAKO_ASSIGN_OR_RETURN(std::string source, page::loadHTMLFile(path, store));
  TEVAKO_ASSIGN_OR_RETURN(htmldom::SourceEdit edit, htmldom::DeleteInSource(source, id));
  if (core::Status st = rejectIncompleteHTML(path, edit.text); !st.ok()) {
    return core::Error(fmt::format("{}。原文件未改。不要删 html/head/body。{}", st.error().message(), kNodeEditSteps));
  }
  return commitNodeEdit(e, path, id, edit, "已删除", store);
}

}  // namespace tevako::kernel::tool::files
