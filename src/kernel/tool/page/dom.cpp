/*
 * Builds text replies about a page from its parsed tree. The full listing pairs each parsed
 * element with its source lines, then prints one row per element. The single-node reply looks up a
 * number and renders that element's HTML. The search first settles on one existing file, reads and
 * parses it, and turns each query hit into a numbered row. Each reply parses the page anew and no
 * tree is kept between calls.
 */
#include "kernel/tool/page/dom.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/tool/page/html_file.h"
#include "kernel/tool/page/lines.h"
#include "kernel/tool/page/pagetree.h"
#include "kernel/tool/page/source_lines.h"

namespace tevako::kernel::tool::page {

namespace {

// Deeper elements are listed at this indentation, so that one absurdly
// nested page cannot fill the reply with blanks.
constexpr int kMaxIndent = 40;

// The bodies of these two tags are code, so the listing gives only their size.
bool rawText(std::string_view tag) { return tag == "style" || tag == "script"; }

int depthOf(const htmldom::Node* e) {
  int depth = 0;
  // The climb stops at the first parent that is not an element. For a p inside body inside html it
  // counts body and html, giving 2.
  for (const htmldom::Node* p = e->parent; p && p->isElement(); p = p->parent) ++depth;
  return depth;
}

}  // namespace

std::string directText(const htmldom::Node* e) {
  if (!e) return "";
  std::string raw;
  // Only immediate text children are joined. For a p holding "a", a b element with "x", then "c",
  // the x is left out here and belongs to the b element's own row.
  for (const htmldom::Node* c = e->firstChild; c; c = c->nextSibling) {
    if (c->type == htmldom::NodeType::kText) raw += c->data;
  }
  return foldSpace(raw);
}

std::vector<domElem> alignDOM(const htmldom::Document& doc, std::string_view text) {
  const std::vector<htmldom::Node*> elements = doc.Elements();
  // The parser can hold elements that have no tag in the source, so the two lists may differ in
  // length. The result is read by element index below and must therefore keep one span per
  // element, in the same order.
  const std::vector<srcSpan> spans = alignSpans(elements, sourceSpans(text));
  std::vector<domElem> out;
  out.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    const htmldom::Node* e = elements[i];
    domElem d;
    d.tag = std::string(e->data);
    d.id = std::string(htmldom::Attr(e, "id"));
    d.klass = std::string(htmldom::Attr(e, "class"));
    d.depth = depthOf(e);
    d.start = spans[i].start;
    d.end = spans[i].end;
    // This counts the whole subtree, while the text field takes direct text only, so a wrapper can
    // have a large count and an empty text.
    d.textRunes = core::text::count(htmldom::Text(e));
    if (!rawText(d.tag)) d.text = directText(e);
    out.push_back(std::move(d));
  }
  return out;
}

std::string fullDOMText(std::string_view path, std::string_view text) {
  auto doc = htmldom::Parse(text);
  // The parse failure becomes the reply itself, because this function returns a plain string and
  // has no error channel.
  if (!doc.ok()) return doc.error().message();
  const std::vector<domElem> elems = alignDOM(*doc, text);
  std::string out = fmt::format(
      "完整 DOM {} 共 {} 个元素。行号是源文件起始标签所在行。L? 是解析器补上的骨架。style/script 正文用 readlines "
      "按行号读，整页用 readhtml 分片读。\n",
      path, elems.size());
  for (const domElem& d : elems) {
    // Depth 3 gives 6 blanks; depth 55 is held at 40 and gives 80.
    out.append(static_cast<size_t>(std::min(d.depth, kMaxIndent)) * 2, ' ');
    if (d.start > 0 && d.start < d.end) {
      out += fmt::format("L{}-L{} ", d.start, d.end);
    } else if (d.start > 0) {
      out += fmt::format("L{} ", d.start);
    } else {
      out += "L? ";
    }
    out += "<" + d.tag;
    if (!d.id.empty()) out += " id=" + d.id;
    if (!d.klass.empty()) out += " class=" + d.klass;
    out += ">";
    if (rawText(d.tag)) {
      out += fmt::format(" 共{}字", d.textRunes);
    } else if (!d.text.empty()) {
      out += " " + d.text;
    }
    out += "\n";
  }
  return std::string(core::text::trim(out));
}

core::Result<std::string> readPageNode(std::string_view path, std::string_view text, std::string_view number) {
  TEVAKO_ASSIGN_OR_RETURN(htmldom::Document doc, htmldom::Parse(text));
  const htmldom::Found f = doc.Find(number);
  if (!f.found) return core::Error(fmt::format("没有节点 {}。先 pagetree {} 看编号", number, path));
  const std::string outer = htmldom::OuterHTML(f.node);
  std::string out = fmt::format("节点 {} <{}> {} 共 {} 字。写回用 replacenode，删除用 deletenode，只动这一块", f.id,
                                f.tag, path, core::text::count(outer));
  // Added before the line break, so the warning stays on the header line and does not mix with the
  // HTML under it.
  if (f.tag == "body" || f.tag == "head" || f.tag == "html") {
    out += "。这是整页骨架，禁止 replacenode / deletenode 这一号。请改用内部 style/script/img/section 的编号";
  }
  return out + "\n" + outer;
}

std::string formatFindHit(std::string_view path, const htmldom::Hit& hit) {
  std::string out = std::string(path) + " ";
  if (!hit.ID.empty()) out += hit.ID + " ";
  out += "<" + hit.Tag;
  if (!hit.HTMLID.empty()) out += " id=" + hit.HTMLID;
  if (!hit.Class.empty()) out += " class=" + hit.Class;
  out += ">";
  // An inner hit is edited through its numbered ancestor, so the row names that owner's number as
  // the one to pass on.
  if (hit.Inner) out += " 内部节点，整块用祖先 " + hit.Owner + " 的 readnode/replacenode；只改这一小段用 replacetext";
  if (!hit.Text.empty()) out += " " + hit.Text;
  return out;
}

core::Result<std::string> findPageNodes(std::string_view query, std::string_view path, const localfs::Store& store) {
  if (core::text::trim(query).empty()) {
    return core::Error(
        "查找条件不能为空。可写可见文字，或标签名（div、a、img 返回该页全部列表）、#id、.class、[attr]、[src*=logo]、"
        "section.hero img");
  }
  TEVAKO_ASSIGN_OR_RETURN(std::string resolved, oneFileTarget(path, store));
  std::vector<std::string> lines;
  if (isHTMLPath(resolved)) {
    if (auto file = store.Read(resolved); file.ok()) {
      if (auto doc = htmldom::Parse(file->Content); doc.ok()) {
        for (const htmldom::Hit& hit : doc->Query(query)) {
          // The size is read before the push, so the first row is numbered 1.
          lines.push_back(fmt::format("{}. {}", lines.size() + 1, formatFindHit(resolved, hit)));
        }
      }
    }
  }
  if (lines.empty()) return std::string("没有符合条件的节点。换更短的原文、标签名、#id、.class 再找；或先 pagetree 看编号。");
  std::string out = fmt::format("找到 {} 处", lines.size());
  if (htmldom::TagQuery(query)) out += " <" + core::text::lower(core::text::trim(query)) + "> 节点列表";
  out += "。取块用 readnode（有编号的），写回 replacenode，删除 deletenode；内部节点用祖先编号或 replacetext。不要 writefile 整页。";
  for (const std::string& l : lines) out += "\n" + l;
  return out;
}

}  // namespace tevako::kernel::tool::page
