/*
 * Lists the site's files as plain text from the store's node tree and page index. siteMapText
 * loads both, finds each of three fixed folders with findResource and has writeSitePages append
 * the lines below it. A folder the tree lacks arrives there as null, adds nothing and gets the
 * same empty note as a folder without files.
 */
#include "kernel/tool/files/sitemap.h"

#include "core/text.h"

namespace tevako::kernel::tool::files {

const localfs::Node* findResource(const std::vector<localfs::Node>& nodes, std::string_view rel) {
  for (const localfs::Node& n : nodes) {
    // A node is tested before its children, so a folder wins over a descendant with the same
    // Resource.
    if (n.Resource == rel) return &n;
    if (const localfs::Node* found = findResource(n.Children, rel)) return found;
  }
  return nullptr;
}

void writeSitePages(std::string& out, const localfs::Node* node,
                    const std::map<std::string, localfs::PageIndexItem>& index, int& count) {
  if (!node) return;
  for (const localfs::Node& child : node->Children) {
    if (child.Dir) {
      // The shared `count` makes files in subfolders count for the top folder.
      writeSitePages(out, &child, index, count);
      continue;
    }
    ++count;
    out += "- ";
    out += child.Name.empty() ? std::string("未命名") : child.Name;
    if (!child.Path.empty()) out += "  站点路径：" + child.Path;
    out += "  本地路径：" + child.Resource;
    // A file without an index entry keeps its line; an empty value drops its label too.
    if (auto it = index.find(child.Resource); it != index.end()) {
      const localfs::PageIndexItem& item = it->second;
      const std::pair<std::string_view, const std::string*> parts[] = {
          {"  骨架：", &item.Skeleton}, {"  配色：", &item.Colors}, {"  报价单：", &item.QuotationUUIDs},
          {"  字体：", &item.Fonts},    {"  链接：", &item.Links},  {"  图片：", &item.Images},
      };
      for (const auto& [label, value] : parts) {
        if (!value->empty()) {
          out += label;
          out += *value;
        }
      }
    }
    out += "\n";
  }
}

core::Result<std::string> siteMapText(const localfs::Store& store) {
  TEVAKO_ASSIGN_OR_RETURN(std::vector<localfs::Node> tree, store.Tree());
  const std::map<std::string, localfs::PageIndexItem> index = store.GetAllPageIndex();
  std::string out;
  if (std::string style = store.SiteStyleSummary(); !style.empty()) out += "全站风格：" + style + "\n";
  if (std::string shared = store.SharedSkeletons(); !shared.empty()) out += "共用区块：" + shared + "\n";
  for (std::string_view folder : {"网页", "草稿", "文档"}) {
    out += folder;
    out += "\n";
    // Restarts for each folder, because writeSitePages only adds to it.
    int count = 0;
    writeSitePages(out, findResource(tree, folder), index, count);
    if (count == 0) out += folder == "文档" ? "（没有文件）\n" : "（没有页面）\n";
    out += "\n";
  }
  return std::string(core::text::trim(out));
}

}  // namespace tevako::kernel::tool::files
